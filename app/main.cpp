#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zenk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENK_VERSION));
    QTextStream(stdout) << "Zenk " << ZENK_VERSION << "\n";
    return 0;
}

#include "core/Paths.h"
#include "core/ZenkConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace zenk;

namespace {

void printFolders(QTextStream& out)
{
    const ZenkConfig config = ZenkConfig::load();
    out << "Base folder:        " << Paths::baseDir() << "\n"
        << "Configuration file: " << ZenkConfig::filePath() << "\n"
        << "Command-line tools: " << Paths::binPath() << "\n"
        << "Logs:               " << Paths::logPath() << "\n"
        << "Sites folder:       " << Paths::sitesPath() << "\n"
        << "Services data:      " << Paths::sharedServicesPath() << "\n"
        << "Resources:          " << Paths::resourcesDir() << "\n"
        << "API port:           " << config.apiPort << "\n"
        << "SMTP port:          " << config.smtpPort << "\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zenk"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zenk.dev"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local PHP development environment."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption pathsOption(QStringLiteral("paths"), QStringLiteral("Print where Zenk keeps its files and exit."));
    QCommandLineOption logfileOption(QStringLiteral("enable-logfile"), QStringLiteral("Write the output to a log file."));
    parser.addOption(pathsOption);
    parser.addOption(logfileOption);
    parser.process(app);

    QTextStream out(stdout);
    printFolders(out);
    return 0;
}

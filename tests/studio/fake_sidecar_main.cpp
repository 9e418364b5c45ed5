// The scripted sidecar as a program: `fake-devtools-sidecar --port <n> --token-file <f>`.
// It serves the fixture's working replies (real folders, git, shell terminals) until it is
// ended, so the sidecar's conformance script runs against it as against the real program.
#include "FakeSidecar.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("port"), QStringLiteral("port to listen on"), QStringLiteral("port"), QStringLiteral("4421")});
    parser.addOption({QStringLiteral("token-file"), QStringLiteral("file holding the token"), QStringLiteral("file")});
    parser.process(app);
    QFile tokenFile(parser.value(QStringLiteral("token-file")));
    if (!tokenFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fake-devtools-sidecar: cannot read the token file\n");
        return 2;
    }
    zenk::test::FakeSidecar sidecar(QString::fromLatin1(tokenFile.readAll().trimmed()));
    sidecar.installDefaultReplies();
    sidecar.installWorkingReplies();
    if (!sidecar.listen(quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "fake-devtools-sidecar: cannot listen\n");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", unsigned(sidecar.port()));
    std::fflush(stdout);
    return app.exec();
}

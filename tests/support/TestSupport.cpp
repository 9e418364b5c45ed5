#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <unistd.h>

namespace zenk::test {

QStringList rootCommand(const QStringList& argv)
{
    if (geteuid() == 0)
        return argv;
    return QStringList{QStringLiteral("sudo"), QStringLiteral("-n"), QStringLiteral("--")} + argv;
}

bool canRunAsRoot()
{
    if (geteuid() == 0)
        return true;
    QProcess sudo;
    sudo.start(QStringLiteral("sudo"), {QStringLiteral("-n"), QStringLiteral("true")});
    return sudo.waitForFinished(5000) && sudo.exitStatus() == QProcess::NormalExit && sudo.exitCode() == 0;
}

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

static QString envOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QString testRoot() { return envOr("ZENK_TEST_ROOT", QDir::tempPath()); }

bool inCi() { return qgetenv("CI") == "true"; }

QString helperMayAnswer()
{
    const QString socket = qEnvironmentVariable("ZENK_HELPER_SOCKET");
    if (socket.isEmpty())
        return QStringLiteral("ZENK_HELPER_SOCKET is not set: the application would ask the helper installed on this machine");
    if (QFileInfo::exists(socket))
        return QStringLiteral("something is at the helper socket ") + socket;
    return {};
}

QString buildBinDir()
{
    return envOr("ZENK_BUILD_BIN", QCoreApplication::applicationDirPath());
}

QString resourcesDir()
{
    return envOr("ZENK_RESOURCES", QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zenk"));
}

QString sourceDir() { return qEnvironmentVariable("ZENK_SOURCE_DIR"); }

} // namespace zenk::test

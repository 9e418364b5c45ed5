#include "desktop/Desktop.h"

#include "core/ChildProcess.h"
#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>

#include <mutex>

namespace zenk {

namespace {

std::mutex g_desktopLock;
std::shared_ptr<Desktop> g_desktop;

} // namespace

Desktop& Desktop::shared()
{
    std::lock_guard guard(g_desktopLock);
    if (!g_desktop)
        g_desktop = std::make_shared<SystemDesktop>();
    return *g_desktop;
}

void Desktop::setShared(std::shared_ptr<Desktop> desktop)
{
    std::lock_guard guard(g_desktopLock);
    g_desktop = std::move(desktop);
}

void Desktop::whenHandlerKnown(const QString& scheme, std::function<void(bool)> then)
{
    QThreadPool::globalInstance()->start([scheme, then = std::move(then)] {
        const bool known = shared().hasHandler(scheme);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [then, known] { then(known); }, Qt::QueuedConnection);
    });
}

void SystemDesktop::openUrl(const QUrl& url)
{
    if (!url.isValid())
        return;
    if (m_urlOpener && m_urlOpener(url))
        return;
    if (!startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}, {}))
        logLine(QStringLiteral("[Shell] could not open %1: xdg-open is missing").arg(url.scheme() + QStringLiteral(":…")));
}

bool SystemDesktop::hasHandler(const QString& scheme)
{
    static const QRegularExpression valid(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    if (!valid.match(scheme).hasMatch() || findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return false;
    reportBlockingWait("xdg-mime");
    QProcess query;
    isolateChild(query);
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(5000))
        return false;
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

void SystemDesktop::revealFolder(const QString& path)
{
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(fileManager)) {
        QDBusMessage call = QDBusMessage::createMethodCall(fileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           fileManager, QStringLiteral("ShowFolders"));
        call << QStringList{uri} << QString();
        if (bus.send(call))
            return;
    }
    openUrl(QUrl::fromLocalFile(path));
}

bool SystemDesktop::startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    const QString executable = program.contains(QLatin1Char('/')) ? program : findExecutable(program);
    if (executable.isEmpty())
        return false;
    return child::spawnDetached(executable, arguments, workingDirectory).has_value();
}

QString SystemDesktop::findExecutable(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

} // namespace zenk

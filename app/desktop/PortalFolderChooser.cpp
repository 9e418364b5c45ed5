#include "desktop/PortalFolderChooser.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QUrl>

namespace zenk {

namespace {

const QString kChooserService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kChooserPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kChooserRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

PortalFolderChooser::PortalFolderChooser(QObject* parent) : QObject(parent) {}

void PortalFolderChooser::chooseFolder(const QString& title, std::function<void(const QString&)> done,
                                       std::function<void()> unavailable)
{
    if (m_busy)
        return;
    m_busy = true;
    m_done = std::move(done);
    m_unavailable = std::move(unavailable);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus"));
    // A running portal with a file chooser answers for its version; the bus must not
    // start one for this.
    QDBusMessage get = QDBusMessage::createMethodCall(kChooserService, kChooserPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kChooserInterface << QStringLiteral("version");
    get.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title] {
        watcher->deleteLater();
        if (watcher->isError())
            return fail(QStringLiteral("no desktop portal file chooser runs"));
        openFile(title);
    });
}

void PortalFolderChooser::openFile(const QString& title)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = QStringLiteral("zenk%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // The answer comes as a signal on the request's object, which may come before the
    // call's reply: the subscription is made first, at the path the token decides.
    subscribe(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
    QDBusMessage call = QDBusMessage::createMethodCall(kChooserService, kChooserPath, kChooserInterface, QStringLiteral("OpenFile"));
    call << QString() << title
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("directory"), true},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), false}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            return fail(QStringLiteral("the portal's file chooser refused: ") + reply.error().message());
        // An older portal picks the request's path itself: follow that one.
        if (m_busy && reply.value().path() != m_request)
            subscribe(reply.value().path());
    });
}

void PortalFolderChooser::subscribe(const QString& request)
{
    unsubscribe();
    m_request = request;
    QDBusConnection::sessionBus().connect(kChooserService, m_request, kChooserRequestInterface, QStringLiteral("Response"),
                                          this, SLOT(response(uint, QVariantMap)));
}

void PortalFolderChooser::unsubscribe()
{
    if (m_request.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(kChooserService, m_request, kChooserRequestInterface, QStringLiteral("Response"),
                                             this, SLOT(response(uint, QVariantMap)));
    m_request.clear();
}

void PortalFolderChooser::fail(const QString& why)
{
    unsubscribe();
    m_busy = false;
    m_done = nullptr;
    logLine(QStringLiteral("[Settings] %1: the folder is chosen in Zenk's own dialog").arg(why));
    if (auto unavailable = std::exchange(m_unavailable, {}))
        unavailable();
}

void PortalFolderChooser::response(uint code, const QVariantMap& results)
{
    if (!m_busy)
        return;
    // 0: chosen; 1: cancelled by the user; 2: ended otherwise.
    const QUrl url(results.value(QStringLiteral("uris")).toStringList().value(0));
    unsubscribe();
    m_busy = false;
    m_unavailable = nullptr;
    if (code == 2)
        logLine(QStringLiteral("[Settings] the portal's file chooser ended without a folder"));
    if (auto done = std::exchange(m_done, {}))
        done(code == 0 && url.isLocalFile() ? url.toLocalFile() : QString());
}

} // namespace zenk

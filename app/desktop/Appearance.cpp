/*
 * Decides whether the windows are dark by combining the theme setting, the desktop portal's colour
 * scheme and the lightness of the desktop palette. Each setter stores one of these inputs and
 * calls update(), which recomputes the result and emits changed(). The portal feeds the scheme in
 * two ways, an asynchronous first read and a change signal, and a generation counter keeps a late
 * read from overwriting newer news. Both go through unwrap() and schemeFromPortalValue() before
 * reaching setDesktopScheme().
 */
#include "desktop/Appearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QQmlEngine>

namespace zenk {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read() wraps the value in one variant more than the signal does.
std::optional<uint> unwrap(QVariant value)
{
    // Peels off however many D-Bus variants there are, so a 1 wrapped twice by Read() and a 1
    // wrapped once by the signal both give 1. A value that doesn't convert to a number gives
    // nullopt, and callers then keep the current scheme.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}

} // namespace

Appearance& Appearance::shared()
{
    static Appearance* instance = [] {
        auto* appearance = new Appearance;
        // The first call may come from another thread. The object is moved to the application's
        // thread so that its queued events and D-Bus replies are handled by that event loop.
        if (QCoreApplication* app = QCoreApplication::instance(); app && appearance->thread() != app->thread())
            appearance->moveToThread(app->thread());
        return appearance;
    }();
    return *instance;
}

Appearance* Appearance::create(QQmlEngine*, QJSEngine*)
{
    Appearance* appearance = &shared();
    // Without this the QML engine could take ownership and delete an instance that C++ callers
    // still reach through shared().
    QQmlEngine::setObjectOwnership(appearance, QQmlEngine::CppOwnership);
    return appearance;
}

bool Appearance::resolveDark(const QString& theme, DesktopScheme desktop, bool desktopPaletteIsDark)
{
    if (theme == QLatin1String("light"))
        return false;
    if (theme == QLatin1String("dark"))
        return true;
    if (desktop == DesktopScheme::dark)
        return true;
    if (desktop == DesktopScheme::light)
        return false;
    // Reached only when neither the theme nor the portal decides: "auto" with no preference and a
    // dark palette gives true, while "auto" with a light scheme gives false whatever the palette.
    return desktopPaletteIsDark;
}

Appearance::DesktopScheme Appearance::schemeFromPortalValue(uint value)
{
    if (value == 1)
        return DesktopScheme::dark;
    if (value == 2)
        return DesktopScheme::light;
    return DesktopScheme::noPreference;
}

void Appearance::setTheme(const QString& theme)
{
    m_theme = theme;
    update();
}

void Appearance::setDesktopScheme(DesktopScheme scheme)
{
    m_desktop = scheme;
    update();
}

void Appearance::setDesktopPaletteIsDark(bool dark)
{
    m_paletteDark = dark;
    update();
}

void Appearance::update()
{
    const bool dark = resolveDark(m_theme, m_desktop, m_paletteDark);
    m_dark = dark;
    // Emitted even when dark stays the same, because the theme property notifies through this
    // signal too.
    emit changed();
}

void Appearance::followDesktopScheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Heard before the read is sent, so a change made while it is under way is not lost.
    if (!m_following)
        m_following = bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                                  SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    // The portal may be slow to start or hang: the answer comes back later, and the
    // windows keep their colours until it does.
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    // Each read takes a new number. If this one gets 1 and a signal raises the counter to 2, the
    // answer no longer matches and is dropped; a second call to this method outdates the earlier
    // read in the same way.
    const quint64 generation = ++m_readGeneration;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        // Scheduled before the generation check so that an outdated answer also frees its watcher.
        watcher->deleteLater();
        // A signal heard after this read was sent is newer than its answer.
        if (generation != m_readGeneration)
            return;
        const QDBusMessage reply = watcher->reply();
        // An error reply, such as the one after the 2000 ms timeout, leaves the scheme as it was.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            if (const auto value = unwrap(reply.arguments().first()))
                setDesktopScheme(schemeFromPortalValue(*value));
    });
}

void Appearance::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != kGroup || key != kKey)
        return;
    if (const auto number = unwrap(value.variant())) {
        // Raised only for a readable value, so a malformed signal doesn't discard a pending read.
        ++m_readGeneration;
        setDesktopScheme(schemeFromPortalValue(*number));
    }
}

void applyAppearance(const QString& theme)
{
    Appearance::shared().setTheme(theme);
}

} // namespace zenk

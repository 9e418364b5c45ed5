/*
 * Shows and changes two overrides of one site, each with the states default, on and off. The
 * auto-start mode is cached in the object and read again when an event or the site says it may
 * have changed, while the badge mode is worked out from the application state at every read.
 * Whatever the source of a change, it reaches the view as the one changed() signal, after which
 * the view reads the getters again.
 */
#include "siteswindow/inspector/SiteStudioSection.h"

#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "siteswindow/inspector/InspectorServices.h"

namespace zenk {

// `appState` may be null: the badge then reads as following the default, and setBadgeMode() does
// nothing.
SiteStudioSection::SiteStudioSection(KestroSitePtr site, AppState *appState, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_appState(appState)
{
    // The event's payload is ignored, so a change for another site also makes this section read
    // its own mode again.
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString &name, const QVariantMap &) {
        if (name == QLatin1String("ZenkDevServerAutoStartChanged"))
            loadAutoStartMode();
    });
    connect(m_site.get(), &KestroSite::siteChanged, this, &SiteStudioSection::loadAutoStartMode);
    // Forwarding the signals is enough here, because the badge mode and the default titles are
    // computed on each read and have no cached copy to update.
    if (m_appState) {
        connect(m_appState, &AppState::studioBadgeSitesChanged, this, &SiteStudioSection::changed);
        connect(m_appState, &AppState::studioBadgeEnabledChanged, this, &SiteStudioSection::changed);
        connect(m_appState, &AppState::devServerAutoStartEnabledChanged, this, &SiteStudioSection::changed);
    }
    // Without this first load the cached mode would stay at followDefault until some event
    // arrived.
    loadAutoStartMode();
}

// The key holds no site name, so the sections of all sites share one stored state; with nothing
// stored the section is collapsed.
bool SiteStudioSection::expanded() const
{
    return UserDefaults::boolValue(expandedKey, false);
}

void SiteStudioSection::setExpanded(bool value)
{
    UserDefaults::setValue(expandedKey, value);
    emit changed();
}

QString SiteStudioSection::defaultOptionTitle(bool enabled)
{
    return QStringLiteral("Default (") + (enabled ? QStringLiteral("On") : QStringLiteral("Off")) + QLatin1Char(')');
}

// Takes the plain number so that both mode enums can use it; numbers other than 1 and 2 read as
// "default".
QString SiteStudioSection::modeName(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("on");
    case 2:
        return QStringLiteral("off");
    default:
        return QStringLiteral("default");
    }
}

StudioBadgeMode::Mode SiteStudioSection::badgeMode() const
{
    if (!m_appState)
        return StudioBadgeMode::followDefault;
    return StudioBadgeMode::mode(m_site->site(), m_appState->studioBadgeEnabledSites(),
                                 m_appState->studioBadgeDisabledSites());
}

QStringList SiteStudioSection::autoStartOptions() const
{
    // The order must match the mode numbers, since the view passes back a position: 0 is default,
    // 1 is on, 2 is off.
    return {defaultOptionTitle(m_appState ? m_appState->devServerAutoStartEnabled() : true), QStringLiteral("On"),
            QStringLiteral("Off")};
}

QStringList SiteStudioSection::badgeOptions() const
{
    return {defaultOptionTitle(m_appState ? m_appState->studioBadgeEnabled() : true), QStringLiteral("On"),
            QStringLiteral("Off")};
}

QString SiteStudioSection::autoStartDescription() const
{
    return QStringLiteral("Starts `php ostrel dev`, or Vite and Dunfy, when you open this site in the browser. Off also "
                          "stops what Zenk runs for this site, including the queue worker. Default follows Settings → AI. "
                          "New workspaces copy this setting.");
}

QString SiteStudioSection::badgeDescription() const
{
    return QStringLiteral("Shows the Zenk Studio badge on this site's pages, including its workspaces. Turn it off if it "
                          "gets in the way or the site doesn't work right with it. Default follows Settings → AI.");
}

void SiteStudioSection::loadAutoStartMode()
{
    m_autoStartMode = DevServerAutoStartMode::mode(m_site->site());
    emit changed();
}

void SiteStudioSection::setAutoStartMode(DevServerAutoStartMode::Mode mode)
{
    // Choosing the current entry again neither writes the setting nor sends an event.
    if (mode == m_autoStartMode)
        return;
    m_autoStartMode = mode;
    emit changed();
    auto &s = InspectorServices::shared();
    s.studio->setDevAutostart(mode, m_site->site());
    s.track(QStringLiteral("dev_autostart_site_set"),
            {{QStringLiteral("mode"), modeName(int(mode))}, {QStringLiteral("source"), QStringLiteral("inspector")}});
}

void SiteStudioSection::setBadgeMode(StudioBadgeMode::Mode mode)
{
    if (!m_appState)
        return;
    // The mode is read before and after the write, so that an event goes out only when the site's
    // resulting mode really differs.
    const auto before = badgeMode();
    m_appState->setStudioBadge(mode, m_site->site());
    if (badgeMode() == before)
        return;
    emit changed();
    InspectorServices::shared().track(
        QStringLiteral("studio_badge_site_set"),
        {{QStringLiteral("mode"), modeName(int(mode))}, {QStringLiteral("source"), QStringLiteral("inspector")}});
}

} // namespace zenk

/*
 * Routes a notification response by its action identifier, then by which texts the user
 * information holds. The turn-off button changes a site's badge setting, while a plain click leads
 * to a mail, a studio chat or the sites window. What it reaches comes from the hooks, so they must
 * be set before a response arrives; an action whose hook is missing is skipped.
 */
#include "shell/ZenkNotificationCenter.h"

#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"

#include <QPointer>
#include <QUrl>

namespace zenk {

namespace {

// A value of another kind than text counts as absent.
std::optional<QString> text(const QVariantMap& info, const QString& key)
{
    // A missing key gives an invalid variant, which fails the same test.
    const QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

ZenkNotificationCenter& ZenkNotificationCenter::shared()
{
    static ZenkNotificationCenter instance;
    return instance;
}

void ZenkNotificationCenter::handleResponse(const QString& actionIdentifier, const QVariantMap& userInfo,
                                            const std::function<void()>& completion)
{
    // A copy, so work that runs later keeps the hooks of this response even if setHooks is called
    // meanwhile.
    const Hooks hooks = m_hooks;
    if (actionIdentifier == badgeFailedTurnOff) {
        if (const auto site = text(userInfo, QStringLiteral("studioBadgeFailedSite")); site && hooks.appState) {
            // The state may be destroyed before the queued work runs; the guarded pointer then
            // reads null.
            QPointer<AppState> state(hooks.appState);
            runOnMain([state, site = *site, hooks] {
                if (!state)
                    return;
                const auto before = StudioBadgeMode::mode(site, state->studioBadgeEnabledSites(), state->studioBadgeDisabledSites());
                state->setStudioBadge(StudioBadgeMode::off, site);
                const auto after = StudioBadgeMode::mode(site, state->studioBadgeEnabledSites(), state->studioBadgeDisabledSites());
                // Only a real change is counted: a site that was already off sends no event.
                if (before != after && hooks.trackEvent)
                    hooks.trackEvent(QStringLiteral("studio_badge_site_set"),
                                     {{QStringLiteral("mode"), QStringLiteral("off")},
                                      {QStringLiteral("source"), QStringLiteral("notification")}});
            });
        }
    }

    if (actionIdentifier == defaultActionIdentifier) {
        // A mail id wins over a studio address when both are present, and only its presence
        // matters here.
        if (text(userInfo, QStringLiteral("mailId"))) {
            // The whole user information travels on to the mail window.
            AppEvents::shared().notify(QStringLiteral("MailNotificationClicked"), userInfo);
        } else if (const auto studioUrl = text(userInfo, QStringLiteral("studioUrl"))) {
            const QUrl url(*studioUrl, QUrl::StrictMode);
            // A relative address such as "chat/1" parses as valid but has no scheme, so it is
            // ignored.
            if (url.isValid() && !url.scheme().isEmpty() && hooks.orchestrator) {
                const QString site = text(userInfo, QStringLiteral("site")).value_or(QString());
                const auto sessionId = text(userInfo, QStringLiteral("sessionId"));
                const auto openUrl = hooks.openUrl;
                const QString address = *studioUrl;
                hooks.orchestrator->focusSession(site, sessionId, [openUrl, address](bool pageTookFocus) {
                    // A page that took the focus is already in front in its browser.
                    if (!pageTookFocus && openUrl)
                        openUrl(address);
                });
            }
        }
        // Tested apart from the chain above, so a created site also brings up the sites window
        // after a mail or studio click.
        if (text(userInfo, QStringLiteral("createdSite")) && hooks.showSitesWindow)
            runOnMain(hooks.showSitesWindow);
    }

    // Called for unknown identifiers and unusable information too.
    if (completion)
        completion();
}

} // namespace zenk

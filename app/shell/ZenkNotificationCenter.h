#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace zenk {

class AppState;
class StudioOrchestrator;

// Decides what a click on one of the application's notifications, or on its action
// button, does: turn the studio badge off for a site, open a caught mail, bring a
// studio chat forward (or open its page), show a newly created site.
class ZenkNotificationCenter {
public:
    static inline const QString defaultActionIdentifier = QStringLiteral("default");
    static inline const QString badgeFailedCategory = QStringLiteral("studio.badge-failed");
    static inline const QString badgeFailedTurnOff = QStringLiteral("studio.badge-failed.turn-off");
    static inline const QString badgeFailedTurnOffTitle = QStringLiteral("Turn off for this site");

    struct Hooks {
        AppState* appState = nullptr;
        StudioOrchestrator* orchestrator = nullptr;
        std::function<void()> showSitesWindow;
        std::function<void(const QString&, const QVariantMap&)> trackEvent;
        std::function<void(const QString& url)> openUrl;
    };

    static ZenkNotificationCenter& shared();
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // One response: the action's identifier ("default" for a click on the notification
    // itself) and the notification's user information. `completion` runs last, before
    // the work queued on the main thread.
    void handleResponse(const QString& actionIdentifier, const QVariantMap& userInfo,
                        const std::function<void()>& completion = {});

private:
    Hooks m_hooks;
};

} // namespace zenk

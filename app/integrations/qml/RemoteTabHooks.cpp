/*
 * Holds one process-wide set of replaceable callbacks, built from the desktop and usage services
 * on first use.
 */
#include "integrations/qml/RemoteTabHooks.h"

#include "core/UsageEvents.h"
#include "desktop/Desktop.h"

namespace zenk {

namespace {

RemoteTabHooks defaults()
{
    RemoteTabHooks hooks;
    hooks.openUrl = [](const QUrl &url) { Desktop::shared().openUrl(url); };
    hooks.startDetached = [](const QString &program, const QStringList &arguments) {
        return Desktop::shared().startDetached(program, arguments, QString());
    };
    hooks.trackClick = [](const QString &event, const QString &button) {
        UsageAnalytics::shared().track(event, {{QStringLiteral("button"), button}});
    };
    return hooks;
}

} // namespace

RemoteTabHooks &RemoteTabHooks::shared()
{
    static RemoteTabHooks hooks = defaults();
    return hooks;
}

void RemoteTabHooks::reset()
{
    // Assigns into the same object, so references from shared() stay valid; capturePreview becomes
    // empty again and must be handed in anew.
    shared() = defaults();
}

} // namespace zenk

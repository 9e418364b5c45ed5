#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// What studio pages may ask of the tool and widget updaters, which live below the
// shell. The shell fills these at launch; while one is empty the request is answered
// as unsupported (apply) or left without a reply (bundle version).
struct StudioToolUpdates {
    // "devtools.update.apply": switch every staged tool now, even while busy.
    std::function<void()> applyPendingUpdates;
    // A page's "bundleVersion": the "devtools.bundle" message when the installed widget
    // is newer than the page's.
    std::function<std::optional<QJsonObject>(const QString& pageVersion)> bundleMessageFor;
    // The "devtools.update" message of a tool version staged and waiting, which a page
    // that opens learns at once; none while nothing waits.
    std::function<std::optional<QJsonObject>()> pendingUpdateMessage;

    static StudioToolUpdates& hooks();
};

} // namespace zenk

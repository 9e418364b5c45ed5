#pragma once

#include <QMap>
#include <QString>

namespace zenk {

// The capture switches new installations start with: "watchDumps", "watchQueries",
// "watchEvents", "watchHttpClient", "watchLogs", "watchCache" on and "watchViews" off.
// Built once; read by ZenkConfig::applyDefaultWatchFlags/restoreDefaultWatchFlags.
const QMap<QString, bool>& defaultWatchFlags();

} // namespace zenk

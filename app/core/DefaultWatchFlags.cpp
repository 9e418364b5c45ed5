/*
 * Builds the table of initial capture switches on the first call and hands every caller a
 * reference to that same read-only map.
 */
#include "core/DefaultWatchFlags.h"

namespace zenk {

const QMap<QString, bool>& defaultWatchFlags()
{
    static const QMap<QString, bool> flags{
        {QStringLiteral("watchDumps"), true},      {QStringLiteral("watchQueries"), true},
        {QStringLiteral("watchEvents"), true},     {QStringLiteral("watchHttpClient"), true},
        {QStringLiteral("watchLogs"), true},       {QStringLiteral("watchCache"), true},
        {QStringLiteral("watchViews"), false},
    };
    return flags;
}

} // namespace zenk

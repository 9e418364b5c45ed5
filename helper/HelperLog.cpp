#include "HelperLog.h"

#include "platform/Log.h"
#include "platform/LogSafe.h"

namespace zenk::helper {

QString escapedLogText(const QString& text)
{
    return logSafe(text);
}

void logLine(const QString& line)
{
    zenk::logLine(escapedLogText(line));
}

void logRequest(const char* route, const ClientContext& client, const QString& text)
{
    logLine(QStringLiteral("%1 from pid %2 uid %3: %4").arg(QLatin1String(route)).arg(client.pid).arg(client.uid).arg(text));
}

} // namespace zenk::helper

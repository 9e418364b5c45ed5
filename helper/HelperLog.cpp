#include "HelperLog.h"

#include "platform/Log.h"

namespace zenk::helper {

QString escapedLogText(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': escaped += QStringLiteral("\\\\"); continue;
        case u'\n': escaped += QStringLiteral("\\n"); continue;
        case u'\r': escaped += QStringLiteral("\\r"); continue;
        case u'\t': escaped += QStringLiteral("\\t"); continue;
        default: break;
        }
        // C0 and C1 controls, DEL, and the Unicode line and paragraph separators, which
        // some log viewers also break lines at.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            escaped += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            escaped += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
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

/*
 * Reads the query items of the dump and insights requests and picks the stored entries they ask
 * for. Each value is decoded first; blank ones are skipped, and a repeated name is decided by its
 * last value that is not blank. Entries are ordered by the number in their id, which the "after"
 * filter compares. The remaining functions match a site to a known path and cut a list down to its
 * newest requests.
 */
#include "api/DumpsQuery.h"

#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/DumpPayloadInfo.h"
#include "api/HttpServer.h"

#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <cmath>

namespace zenk {

QString decodeCliQueryValue(const QString& raw)
{
    QString v = raw;
    // Must come before the percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes
    // "a b+c".
    v.replace(u'+', u' ');
    v = http::percentDecode(v).value_or(v);
    return v.trimmed();
}

std::optional<qint64> parseSignedInteger(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    if (text.at(0) == u'+' || text.at(0) == u'-') i = 1;
    if (i >= text.size()) return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        // isDigit also accepts the digits of other scripts, so anything outside ASCII is refused
        // as well.
        if (!text.at(j).isDigit() || text.at(j).unicode() > 127) return std::nullopt;
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    // The text is well formed by now, so this catches overflow: 9223372036854775808 gives nothing.
    if (!ok) return std::nullopt;
    return v;
}

DumpsQuery parseDumpsQuery(const QueryItems& items)
{
    DumpsQuery q;
    for (const auto& item : items) {
        const QString value = decodeCliQueryValue(item.second);
        if (value.isEmpty()) continue;
        if (item.first == QLatin1String("site")) q.site = value;
        else if (item.first == QLatin1String("type")) q.type = value;
        else if (item.first == QLatin1String("limit")) {
            const auto n = parseSignedInteger(value);
            // "0", "-5" and "abc" fall back to 50, while 500 becomes 200. The minimum is taken in
            // 64 bits, before the narrowing to int.
            q.limit = (!n || *n < 1) ? 50 : int(std::min<qint64>(*n, 200));
        } else if (item.first == QLatin1String("after")) {
            // An unreadable value clears one set by an earlier item, which leaves the result
            // unfiltered.
            q.after = parseSignedInteger(value);
        }
    }
    return q;
}

InsightsQuery parseInsightsQuery(const QueryItems& items)
{
    InsightsQuery q;
    auto yes = [](const QString& v) {
        const QString lower = v.toLower();
        // Any other word means no, so a later "all=0" takes back an earlier "all=1".
        return lower == QLatin1String("1") || lower == QLatin1String("true") || lower == QLatin1String("yes")
               || lower == QLatin1String("on");
    };
    for (const auto& item : items) {
        const QString value = decodeCliQueryValue(item.second);
        if (value.isEmpty()) continue;
        const QString& name = item.first;
        if (name == QLatin1String("site")) {
            q.site = value;
        } else if (name == QLatin1String("all")) {
            q.all = yes(value);
        } else if (name == QLatin1String("all_requests")) {
            q.allRequests = yes(value);
        } else if (name == QLatin1String("examples")) {
            q.examples = yes(value);
        } else if (name == QLatin1String("after")) {
            q.after = parseSignedInteger(value);
        } else if (name == QLatin1String("limit")) {
            const auto n = parseSignedInteger(value);
            q.limit = (!n || *n < 1) ? 20 : int(std::min<qint64>(*n, 200));
        } else if (name == QLatin1String("min_repeats")) {
            q.minRepeats = parseSignedInteger(value);
        } else if (name == QLatin1String("slow_ms")) {
            // The C locale's reading of the whole text; no infinities or NaN.
            QLocale c(QLocale::C);
            // With this option "1,000" is refused instead of being read as 1000.
            c.setNumberOptions(QLocale::RejectGroupSeparator);
            bool ok = false;
            const double d = c.toDouble(value, &ok);
            if (ok && std::isfinite(d)) q.slowMs = d;
            else q.slowMs.reset();
        }
    }
    return q;
}

// "d42" gives 42. Zero stands for an entry without a usable number: "42", "d", "d-1" and digits
// too large for 64 bits all give it.
qint64 dumpSequenceNumber(const QJsonObject& entry)
{
    const QJsonValue id = entry.value(QLatin1String("id"));
    if (!id.isString()) return 0;
    const QString text = id.toString();
    if (!text.startsWith(u'd')) return 0;
    const QString digits = text.mid(1);
    if (digits.isEmpty()) return 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return 0;
    }
    bool ok = false;
    const qint64 v = digits.toLongLong(&ok);
    return ok ? v : 0;
}

// Returns the highest number among the entries, or 0 when the list is empty or none has a number.
qint64 payloadSequenceNumbers(const QList<QJsonObject>& entries)
{
    qint64 highest = 0;
    for (const QJsonObject& e : entries) highest = std::max(highest, dumpSequenceNumber(e));
    return highest;
}

std::optional<QString> matchSitePath(const QString& asked, const QStringList& knownAscending)
{
    const QString normalised = normalizedSitePath(asked);
    if (normalised.isEmpty()) return std::nullopt;
    // An exact match is looked for first, so a known path is never passed over for a parent or a
    // folder name.
    for (const QString& p : knownAscending) {
        if (p == normalised) return p;
    }
    std::optional<QString> best;
    for (const QString& p : knownAscending) {
        // The closing slash keeps "/srv/app" from matching "/srv/app2". A root path already ends
        // in one and gets no second.
        const QString prefix = p.endsWith(u'/') ? p : p + u'/';
        // The longest parent wins: with "/srv/a" and "/srv/a/b" known, "/srv/a/b/c" belongs to the
        // latter.
        if (normalised.startsWith(prefix) && (!best || p.size() > best->size())) best = p;
    }
    if (best) return best;
    const QString wanted = asked.trimmed().toLower();
    for (const QString& p : knownAscending) {
        // Last resort: the text is taken as a folder name, in any case. If several paths end in
        // that name, the first in the list wins.
        if (QFileInfo(p).fileName().toLower() == wanted) return p;
    }
    return std::nullopt;
}

QList<QJsonObject> filterDumpPayloads(const QList<QJsonObject>& entries, const std::optional<QString>& type,
                                      std::optional<qint64> after)
{
    const QString kind = type ? type->toLower() : QString();
    QList<QJsonObject> out;
    for (const QJsonObject& e : entries) {
        // The bound itself is excluded. Entries without a number count as 0, so any "after" of 0
        // or more drops them.
        if (after && dumpSequenceNumber(e) <= *after) continue;
        if (!kind.isEmpty()) {
            const QJsonValue type = e.value(QLatin1String("payload_type"));
            const QJsonValue name = e.value(QLatin1String("payload_name"));
            // A field that is not a string is passed on as an empty one, so the entry can still
            // match by its other field.
            if (!payloadMatchesKind(type.isString() ? type.toString() : QString(), name.isString() ? name.toString() : QString(),
                                    kind))
                continue;
        }
        out.append(e);
    }
    return out;
}

QList<QJsonObject> keepLatestRequests(const QList<QJsonObject>& entries, int limit, bool grouped)
{
    if (limit <= 0) return {};
    if (!grouped) return entries.size() > limit ? entries.mid(entries.size() - limit) : entries;
    QSet<QString> seen;
    qsizetype start = entries.size();
    // Walks back from the newest entry and stops at the first one that would add a request beyond
    // the limit. For requests A, B, A, C, B and a limit of 2, it takes B and C, stops at the
    // second A and returns the last two entries.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const QString rid = entries.at(i).value(QLatin1String("request_id")).toString();
        // Entries without a request id share the empty string, so together they count as one
        // request.
        if (!seen.contains(rid)) {
            if (seen.size() == limit) break;
            seen.insert(rid);
        }
        start = i;
    }
    // The start begins at the list's size, so an empty list gives an empty result.
    return entries.mid(start);
}

QJsonObject dumpsInterceptStatus(bool intercepting, bool cli)
{
    return QJsonObject{{QStringLiteral("intercepting"), intercepting}, {QStringLiteral("cli"), cli}};
}

} // namespace zenk

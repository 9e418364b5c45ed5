/*
 * Turns stored mails into a searchable record and into JSON, and filters the records. Query items
 * become a MailCLIQuery in fromQueryItems, a StoredMail becomes a MailCLIRecord in fromMail, and
 * matches compares the two but leaves applying the limit to its caller. For output, mailDetailJSON
 * starts from mailSummaryJSON and adds the bodies, headers and attachment entries. No state is
 * kept between calls, and sorting is done on copies, so the given mail is never changed.
 */
#include "api/MailCLI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace zenk {

namespace {

QString written(const StoredMail::Address& a)
{
    return a.name.isEmpty() ? a.address : a.name + QStringLiteral(" <") + a.address + u'>';
}

QStringList addressList(const StoredMail& mail, const QString& type)
{
    QList<StoredMail::Address> list;
    for (const auto& a : mail.addresses) {
        if (a.type == type) list.append(a);
    }
    // The stable sort keeps entries with equal addresses in stored order. The comparison is
    // case-sensitive, so "B@x" comes before "a@x".
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.address < y.address; });
    QStringList out;
    for (const auto& a : list) out.append(written(a));
    return out;
}

} // namespace

MailCLIRecord MailCLIRecord::fromMail(const StoredMail& mail)
{
    MailCLIRecord r;
    r.id = mail.id.value_or(QString());
    // Must stay the same default as in mailSummaryJSON, so that filtering by "Default" finds the
    // mails shown under that name.
    r.mailbox = mail.mailbox.value_or(QStringLiteral("Default"));
    r.subject = mail.subject.value_or(QString());
    r.date = mail.date;
    r.from = addressList(mail, QStringLiteral("from"));
    r.to = addressList(mail, QStringLiteral("to"));
    r.cc = addressList(mail, QStringLiteral("toCC"));
    return r;
}

std::optional<QDateTime> MailCLIQuery::parseSince(const QString& value)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (ok && std::isfinite(seconds)) return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
    QDateTime d = QDateTime::fromString(value, Qt::ISODateWithMs);
    // Only a time with an explicit zone is accepted, since one without would be read as local
    // time. The date's own hyphens sit at positions 4 and 7 and the T at 10, so a hyphen after 10
    // must belong to an offset such as -05:00.
    if (d.isValid() && value.contains(u'T') && (value.endsWith(u'Z') || value.contains(u'+') || value.lastIndexOf(u'-') > 10))
        return d.toUTC();
    return std::nullopt;
}

MailCLIQuery MailCLIQuery::fromQueryItems(const QueryItems& items)
{
    MailCLIQuery q;
    for (const auto& item : items) {
        const QString v = decodeCliQueryValue(item.second);
        // An empty value counts as not given, so "limit=" keeps the default. When a name is
        // repeated, the last non-empty value wins.
        if (v.isEmpty()) continue;
        const QString& n = item.first;
        if (n == QLatin1String("mailbox")) q.mailbox = v;
        else if (n == QLatin1String("to")) q.to = v;
        else if (n == QLatin1String("from")) q.from = v;
        else if (n == QLatin1String("subject")) q.subject = v;
        else if (n == QLatin1String("since")) q.since = parseSince(v);
        else if (n == QLatin1String("limit")) {
            const auto l = parseSignedInteger(v);
            // "abc" and "0" give 50, "20" gives 20 and "9999" gives 500. The cap is applied in 64
            // bits, before the narrowing to int.
            q.limit = (!l || *l < 1) ? 50 : int(std::min<qint64>(*l, 500));
        }
    }
    return q;
}

// All the filters that are set must hold. The mailbox must match as a whole, while the others
// match any part of the text, and all of them ignore case.
bool MailCLIQuery::matches(const MailCLIRecord& r) const
{
    auto any = [](const QStringList& list, const QString& text) {
        return std::any_of(list.begin(), list.end(), [&](const QString& e) { return e.contains(text, Qt::CaseInsensitive); });
    };
    if (mailbox && r.mailbox.compare(*mailbox, Qt::CaseInsensitive) != 0) return false;
    // Copied recipients count as recipients too.
    if (to && !any(r.to + r.cc, *to)) return false;
    if (from && !any(r.from, *from)) return false;
    if (subject && !r.subject.contains(*subject, Qt::CaseInsensitive)) return false;
    // A mail dated exactly at since passes; one without a date fails as soon as since is set.
    if (since && (!r.date || *r.date < *since)) return false;
    return true;
}

QString storedMailId(const QString& requested)
{
    // Trimming comes first, otherwise " id_7" would miss the prefix test and get a second prefix.
    const QString id = requested.trimmed();
    return id.startsWith(QLatin1String("id_")) ? id : QStringLiteral("id_") + id;
}

QString cliMailDate(const QDateTime& date)
{
    // The conversion to UTC is what makes the literal Z true. Milliseconds are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Selects and orders like addressList, but keeps address and name as separate fields.
QJsonArray mailAddressesJSON(const StoredMail& mail, const QString& type)
{
    QList<StoredMail::Address> list;
    for (const auto& a : mail.addresses) {
        if (a.type == type) list.append(a);
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.address < y.address; });
    QJsonArray out;
    for (const auto& a : list) out.append(QJsonObject{{QStringLiteral("address"), a.address}, {QStringLiteral("name"), a.name}});
    return out;
}

QJsonObject mailSummaryJSON(const StoredMail& mail)
{
    // Every key is present even when the mail lacks the value: a missing date becomes JSON null
    // and missing texts become empty strings. Here attachments is only a count.
    return QJsonObject{
        {QStringLiteral("id"), externalMailId(mail.id.value_or(QString()))},
        {QStringLiteral("messageId"), mail.messageId.value_or(QString())},
        {QStringLiteral("mailbox"), mail.mailbox.value_or(QStringLiteral("Default"))},
        {QStringLiteral("subject"), mail.subject.value_or(QString())},
        {QStringLiteral("date"), mail.date ? QJsonValue(cliMailDate(*mail.date)) : QJsonValue()},
        {QStringLiteral("from"), mailAddressesJSON(mail, QStringLiteral("from"))},
        {QStringLiteral("to"), mailAddressesJSON(mail, QStringLiteral("to"))},
        {QStringLiteral("cc"), mailAddressesJSON(mail, QStringLiteral("toCC"))},
        {QStringLiteral("attachments"), int(mail.attachments.size())},
    };
}

QJsonObject mailDetailJSON(const StoredMail& mail)
{
    QJsonObject o = mailSummaryJSON(mail);
    o.insert(QStringLiteral("text"), mail.text.value_or(QString()));
    o.insert(QStringLiteral("html"), mail.html.value_or(QString()));
    o.insert(QStringLiteral("raw"), mail.raw.value_or(QString()));
    auto headers = mail.headers;
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    QJsonArray h;
    for (const auto& x : headers) h.append(QJsonObject{{QStringLiteral("key"), x.key}, {QStringLiteral("line"), x.line}});
    o.insert(QStringLiteral("headers"), h);
    auto attachments = mail.attachments;
    std::stable_sort(attachments.begin(), attachments.end(), [](const auto& a, const auto& b) { return a.filename < b.filename; });
    QJsonArray at;
    for (const auto& a : attachments) {
        // The size is stored as text; if it can't be parsed, 0 is reported.
        const auto size = parseSignedInteger(a.size);
        at.append(QJsonObject{{QStringLiteral("filename"), a.filename},
                              {QStringLiteral("contentType"), a.contentType},
                              {QStringLiteral("size"), size.value_or(0)},
                              {QStringLiteral("path"), QString(a.storedFilename).replace(QStringLiteral("//"), QStringLiteral("/"))}});
    }
    // Replaces the count set by mailSummaryJSON, because insert overwrites an existing key.
    o.insert(QStringLiteral("attachments"), at);
    return o;
}

} // namespace zenk

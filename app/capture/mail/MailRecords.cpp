/*
 * Turns the JSON text of one caught mail into a checked record and back, and maps that record onto
 * the form the store keeps. Decoding goes from bytes to a JSON object, then key by key into the
 * record, and stops at the first problem, whose message the caller gets as the error. The
 * file-local helpers do the type checks, so the decoder mostly pairs keys with fields. The step to
 * the stored form parses the date and fills in a missing message id or mailbox.
 */
#include "capture/mail/MailRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace zenk {

namespace {

// An absent key and a value of the wrong type get different messages. JSON null counts as present,
// so it ends in "is not a string", while an empty string is accepted.
std::expected<QString, QString> requiredString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    if (v.isUndefined()) return std::unexpected(QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key)));
    return std::unexpected(QStringLiteral("the key \"%1\" is not a string").arg(QLatin1String(key)));
}

// One entry that is not an object fails the whole array, so a caller never gets a shortened list.
// An empty array is valid.
std::expected<QList<QJsonObject>, QString> requiredObjects(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) return std::unexpected(QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key)));
    if (!v.isArray()) return std::unexpected(QStringLiteral("the key \"%1\" is not an array").arg(QLatin1String(key)));
    QList<QJsonObject> out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isObject()) return std::unexpected(QStringLiteral("an entry of \"%1\" is not an object").arg(QLatin1String(key)));
        out.append(e.toObject());
    }
    return out;
}

// A party without a display name must still send "name" as an empty string. The error names the
// inner key, not the list it was found in.
std::expected<QList<CDMailAddressModel>, QString> addresses(const QJsonObject& o, const char* key)
{
    auto list = requiredObjects(o, key);
    if (!list) return std::unexpected(list.error());
    QList<CDMailAddressModel> out;
    for (const QJsonObject& a : *list) {
        auto address = requiredString(a, "address");
        if (!address) return std::unexpected(address.error());
        auto name = requiredString(a, "name");
        if (!name) return std::unexpected(name.error());
        out.append({*address, *name});
    }
    return out;
}

// The inverse of addresses(). An empty list becomes an empty array and not a left-out key, because
// fromJson() refuses a record without the key.
QJsonArray toArray(const QList<CDMailAddressModel>& list)
{
    QJsonArray out;
    for (const auto& a : list) out.append(QJsonObject{{QStringLiteral("address"), a.address}, {QStringLiteral("name"), a.name}});
    return out;
}

} // namespace

std::expected<QJsonObject, QString> CDMailModel::readObject(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) return std::unexpected(error.errorString());
    if (!doc.isObject()) return std::unexpected(QStringLiteral("the mail is not a JSON object"));
    return doc.object();
}

std::expected<CDMailModel, QString> CDMailModel::decode(const QByteArray& json)
{
    const auto object = readObject(json);
    if (!object) return std::unexpected(object.error());
    return fromJson(*object);
}

std::expected<CDMailModel, QString> CDMailModel::fromJson(const QJsonObject& o)
{
    CDMailModel m;
    // Pairs each JSON key with the field it fills, through a pointer to member. The order decides
    // which error is seen: if "id" and "raw" are both missing, the message names "id". A new text
    // field needs an entry here and one in toJson().
    const std::pair<const char*, QString CDMailModel::*> texts[] = {
        {"id", &CDMailModel::id},           {"date", &CDMailModel::date},
        {"date_formatted", &CDMailModel::date_formatted},
        {"subject", &CDMailModel::subject}, {"html", &CDMailModel::html},
        {"text", &CDMailModel::text},       {"textAsHtml", &CDMailModel::textAsHtml},
        {"raw", &CDMailModel::raw},         {"mailbox", &CDMailModel::mailbox},
        {"messageId", &CDMailModel::messageId},
    };
    for (const auto& [key, member] : texts) {
        auto v = requiredString(o, key);
        if (!v) return std::unexpected(v.error());
        m.*member = *v;
    }
    const std::pair<const char*, QList<CDMailAddressModel> CDMailModel::*> lists[] = {
        {"recipients", &CDMailModel::recipients},
        {"recipientsCC", &CDMailModel::recipientsCC},
        {"senders", &CDMailModel::senders},
    };
    for (const auto& [key, member] : lists) {
        auto v = addresses(o, key);
        if (!v) return std::unexpected(v.error());
        m.*member = *v;
    }
    auto headers = requiredObjects(o, "headers");
    if (!headers) return std::unexpected(headers.error());
    for (const QJsonObject& h : *headers) {
        auto key = requiredString(h, "key");
        if (!key) return std::unexpected(key.error());
        auto line = requiredString(h, "line");
        if (!line) return std::unexpected(line.error());
        m.headers.append({*key, *line});
    }
    auto attachments = requiredObjects(o, "attachments");
    if (!attachments) return std::unexpected(attachments.error());
    for (const QJsonObject& a : *attachments) {
        CDMailAttachmentModel at;
        // The size is text like the other fields: "1024" is accepted, and the number 1024 fails
        // the record.
        const std::pair<const char*, QString CDMailAttachmentModel::*> fields[] = {
            {"filename", &CDMailAttachmentModel::filename},
            {"contentType", &CDMailAttachmentModel::contentType},
            {"storedFilename", &CDMailAttachmentModel::storedFilename},
            {"size", &CDMailAttachmentModel::size},
        };
        for (const auto& [key, member] : fields) {
            auto v = requiredString(a, key);
            if (!v) return std::unexpected(v.error());
            at.*member = *v;
        }
        // The key may be absent, but once it is there it must hold a string, so null fails the
        // record.
        if (a.contains(QLatin1String("contentId"))) {
            auto contentId = requiredString(a, "contentId");
            if (!contentId) return std::unexpected(contentId.error());
            at.contentId = *contentId;
        }
        m.attachments.append(at);
    }
    return m;
}

// Writes each key that fromJson() requires, also when its value is empty, so the output decodes
// into an equal record.
QJsonObject CDMailModel::toJson() const
{
    QJsonArray headerArray;
    for (const auto& h : headers) headerArray.append(QJsonObject{{QStringLiteral("key"), h.key}, {QStringLiteral("line"), h.line}});
    QJsonArray attachmentArray;
    for (const auto& a : attachments) {
        QJsonObject attachment{{QStringLiteral("filename"), a.filename},
                               {QStringLiteral("contentType"), a.contentType},
                               {QStringLiteral("storedFilename"), a.storedFilename},
                               {QStringLiteral("size"), a.size}};
        if (!a.contentId.isEmpty()) attachment.insert(QStringLiteral("contentId"), a.contentId);
        attachmentArray.append(attachment);
    }
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("date"), date},
                       {QStringLiteral("date_formatted"), date_formatted},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("html"), html},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("textAsHtml"), textAsHtml},
                       {QStringLiteral("raw"), raw},
                       {QStringLiteral("recipients"), toArray(recipients)},
                       {QStringLiteral("recipientsCC"), toArray(recipientsCC)},
                       {QStringLiteral("senders"), toArray(senders)},
                       {QStringLiteral("headers"), headerArray},
                       {QStringLiteral("attachments"), attachmentArray},
                       {QStringLiteral("mailbox"), mailbox},
                       {QStringLiteral("messageId"), messageId}};
}

std::optional<QDateTime> parseMailDate(const QString& text)
{
    static const QRegularExpression format(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3})(Z|[+-]\\d{2}:?\\d{2})$"));
    const auto match = format.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     match.captured(7).toInt());
    // The pattern only counts digits; "2024-02-30" matches it and is refused here, as is hour 25.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    const QString zone = match.captured(8);
    if (zone != QLatin1String("Z")) {
        // Without the colon both offset forms have the same positions: "+05:30" becomes "+0530",
        // hours 05 and minutes 30, so the offset is 19800 seconds and 10:00 is returned as 04:30
        // UTC.
        const QString digits = QString(zone).remove(u':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

// The fixed "+0000" is true only because the time is converted to UTC first.
QString formatMailDate(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QStringLiteral("+0000");
}

QString textAsHtml(const QString& text)
{
    // Escaping comes before the break tags are put in; in the other order those tags would be
    // escaped too and show up as text.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QStringLiteral("\n"), QStringLiteral("<br/>\n"));
    return QStringLiteral("<p>") + escaped + QStringLiteral("</p>");
}

StoredMail StoredMail::fromModel(const CDMailModel& model)
{
    StoredMail m;
    m.id = model.id;
    // The stored date comes from date_formatted; the record's date field is not used. A text that
    // does not parse leaves the date empty, while the text itself is still kept.
    m.date = parseMailDate(model.date_formatted);
    m.dateFormatted = model.date_formatted;
    m.subject = model.subject;
    m.html = model.html;
    m.text = model.text;
    m.textAsHtml = model.textAsHtml;
    m.raw = model.raw;
    // With an empty messageId the record's own id is replaced as well. insertInTransaction()
    // recognises a generated id by its being "id_" plus the messageId and then skips the search
    // for an earlier copy, so such a mail is stored anew each time it arrives.
    if (!model.messageId.isEmpty()) {
        m.messageId = model.messageId;
    } else {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m.messageId = uuid;
        m.id = QStringLiteral("id_") + uuid;
    }
    m.mailbox = model.mailbox.isEmpty() ? QStringLiteral("Default") : model.mailbox;
    for (const auto& h : model.headers) m.headers.append({h.key, h.line});
    // The three lists become one, told apart by the type text. MailStore writes them in this order
    // and reads them back by ascending pk, so the order survives storage.
    for (const auto& a : model.recipients) m.addresses.append({a.address, a.name, QStringLiteral("to")});
    for (const auto& a : model.recipientsCC) m.addresses.append({a.address, a.name, QStringLiteral("toCC")});
    for (const auto& a : model.senders) m.addresses.append({a.address, a.name, QStringLiteral("from")});
    for (const auto& a : model.attachments)
        m.attachments.append({a.filename, a.contentType, a.storedFilename, a.size, a.contentId});
    return m;
}

} // namespace zenk

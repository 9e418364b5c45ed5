#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// The JSON form of one caught mail, as the mail catcher sends it and the mail intake
// decodes it. Every key is required, except an attachment's "contentId", which catchers
// of earlier versions did not send; an unknown key is ignored.
struct CDMailAddressModel {
    QString address, name;
    bool operator==(const CDMailAddressModel&) const = default;
};

struct CDMailHeaderModel {
    QString key, line;
    bool operator==(const CDMailHeaderModel&) const = default;
};

struct CDMailAttachmentModel {
    QString filename, contentType, storedFilename, size;
    // The part's Content-ID without its angle brackets: what the HTML refers to as
    // "cid:<contentId>". Empty for a part without one.
    QString contentId{};
    bool operator==(const CDMailAttachmentModel&) const = default;
};

struct CDMailModel {
    QString id;
    QString date;
    QString date_formatted;
    QString subject;
    QString html;
    QString text;
    QString textAsHtml;
    QString raw;
    QList<CDMailAddressModel> recipients;
    QList<CDMailAddressModel> recipientsCC;
    QList<CDMailAddressModel> senders;
    QList<CDMailHeaderModel> headers;
    QList<CDMailAttachmentModel> attachments;
    QString mailbox;
    QString messageId;

    bool operator==(const CDMailModel&) const = default;

    // Strict decoding: a missing key or a value of another JSON type fails the whole
    // record, with a message naming the key.
    static std::expected<CDMailModel, QString> decode(const QByteArray& json);
    // The JSON text of a record as an object, or why it is not one: the first half of
    // decode(), for a caller that also reads the object itself.
    static std::expected<QJsonObject, QString> readObject(const QByteArray& json);
    static std::expected<CDMailModel, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// "yyyy-MM-dd'T'HH:mm:ss.SSSZ" with a numeric zone offset (+0000): the only form that
// gives a stored date. A text without milliseconds or without an offset gives none.
std::optional<QDateTime> parseMailDate(const QString& text);
QString formatMailDate(const QDateTime& date);

// A plain-text body as HTML: escaped, line breaks kept.
QString textAsHtml(const QString& text);

// One caught mail as the store holds it: the CDMail entity with its relatives.
struct StoredMail {
    struct Address {
        QString address, name, type;
        bool operator==(const Address&) const = default;
    };
    struct Header {
        QString key, line;
        bool operator==(const Header&) const = default;
    };
    struct Attachment {
        QString filename, contentType, storedFilename, size;
        QString contentId{};
        bool operator==(const Attachment&) const = default;
    };

    qint64 pk = 0;
    std::optional<QString> id, messageId, mailbox, subject, dateFormatted, text, html, textAsHtml, raw;
    std::optional<QDateTime> date;
    QList<Address> addresses;
    QList<Header> headers;
    QList<Attachment> attachments;

    // The mapping of a received record onto the stored mail: an empty messageId gets
    // a fresh upper-case UUID and the id becomes "id_" + that UUID; an empty mailbox
    // becomes "Default"; headers, then the addresses of recipients ("to"),
    // recipientsCC ("toCC") and senders ("from"), then attachments, in list order.
    static StoredMail fromModel(const CDMailModel& model);
};

} // namespace zenk

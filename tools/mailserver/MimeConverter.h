#pragma once

#include "capture/mail/MailRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <expected>

namespace zenk::mailserver {

// One message as the SMTP session received it.
struct ReceivedMessage {
    QString id;            // the catcher's id: the mail's is "id_" + this, its folder this
    QDateTime received;
    QString mailbox;       // the AUTH user name of the session, else empty
    QString mailFrom;
    QStringList rcptTo;
    QByteArray raw;        // the message with CRLF line ends
};

// Parses the message with GMime and makes the mail record the application stores:
// subject and addresses with encoded words decoded, the first text/plain and text/html
// parts not marked as attachments converted to UTF-8 from their charset, every other
// leaf part (inline images included) written decoded to "<storage>/<id>/<name>" with its
// Content-ID; a part without a name is named after its Content-ID when it has one. Text
// that declares no charset is read with decodeUndeclaredText, and so is the raw message,
// which keeps every byte. A message GMime cannot make sense of keeps its raw text, with
// the text after the first blank line as its body. With an empty storage folder nothing
// is written and the attachments have no stored file (a dry run).
//
// The attachments are not synced: the caller keeps the message until it has synced the
// storage. Fails only when an attachment cannot be written: the caller keeps the
// message and tries again later.
std::expected<CDMailModel, QString> convertMessage(const ReceivedMessage& message, const QString& storageFolder);

// A file name that stays inside its folder: the last path component, without control
// characters, never "." or "..", at most 200 bytes of UTF-8; `fallback` when nothing
// is left.
QString safeAttachmentName(const QString& name, const QString& fallback);

// Bytes whose charset nobody declared: UTF-8 when they are valid UTF-8, else
// windows-1252 (what browsers assume for undeclared 8-bit text). Both readings keep every
// byte, so the text encodes back to the same bytes with the charset it was read with.
QString decodeUndeclaredText(const QByteArray& bytes);

} // namespace zenk::mailserver

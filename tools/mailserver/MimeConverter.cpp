/*
 * Turns the raw bytes of one received mail into a CDMailModel and its attachment files.
 * convertMessage runs the steps in order: GMime parses the bytes, headerRecords reads the header
 * fields from the raw text on its own, and visitPart sorts the MIME parts into a PartWalk. Only
 * after that walk are the attachments named and written, so the whole decoded message is in memory
 * before the first file is created. Where GMime gives no message or no parts, bestEffort fills in
 * subject and text from the raw bytes. Text without a usable charset passes through
 * decodeUndeclaredText.
 */
#include "MimeConverter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QStringDecoder>

// glib names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zenk::mailserver {

namespace {

// The once_flag runs g_mime_init a single time per process, and concurrent first callers wait
// until it has finished. convertMessage calls this before it touches GMime.
void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A null pointer, which GMime returns for a field that is not there, becomes an empty string. The
// caller keeps ownership of the text.
QString fromC(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// For strings GMime hands over to the caller: the text is copied and then freed with g_free. A
// pointer that GMime still owns belongs in fromC instead, as freeing it here would free it twice.
QString takeC(char* text)
{
    QString out = fromC(text);
    g_free(text);
    return out;
}

// Takes over one reference to a GObject and drops it at the end of the scope, on early returns
// too. It adds no reference of its own, so it must hold only objects the caller owns, and copying
// is deleted because two holders would drop the same reference twice. Null is allowed.
template <typename T>
struct GObjectRef {
    T* ptr = nullptr;
    explicit GObjectRef(T* p = nullptr) : ptr(p) {}
    ~GObjectRef() { if (ptr) g_object_unref(ptr); }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

void collectAddresses(InternetAddressList* list, QList<CDMailAddressModel>& out)
{
    if (!list) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            collectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            out.append({fromC(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia))),
                        fromC(internet_address_get_name(ia))});
        }
    }
}

// Returns a copy, so the bytes stay valid after the stream is released. The stream must be a
// memory stream.
QByteArray streamBytes(GMimeStream* stream)
{
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len)) : QByteArray();
}

// Collects the results of one walk over the MIME tree; visitPart gets it through the untyped data
// pointer. The flags are kept apart from the strings because a first text part may be empty and
// still counts as found.
struct PartWalk {
    QString text, html;
    bool haveText = false, haveHtml = false;
    struct Piece { QString filename, contentType; QByteArray content; QString contentId{}; };
    QList<Piece> attachments;
};

// Writing the data wrapper to the stream undoes the transfer encoding, so a base64 part comes out
// as its original bytes. No charset conversion takes place. A part without content gives an empty
// array.
QByteArray partContent(GMimePart* part)
{
    GObjectRef<GMimeStream> out(g_mime_stream_mem_new());
    if (GMimeDataWrapper* content = g_mime_part_get_content(part)) g_mime_data_wrapper_write_to_stream(content, out.ptr);
    return streamBytes(out.ptr);
}

// What a part without a file name is listed and stored as: its Content-ID with the
// usual suffix of its type ("logo@shop.test.png"), so the list names it.
QString nameFromContentId(const QString& contentId, const QString& mimeType)
{
    // Without a Content-ID there is no name here, and convertMessage later falls back to a
    // numbered one. The suffix is not added twice: "logo.png" of type image/png stays as it is,
    // while "logo" becomes "logo.png".
    if (contentId.isEmpty()) return {};
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    const QString suffix = type.isValid() ? type.preferredSuffix() : QString();
    if (suffix.isEmpty() || contentId.endsWith(u'.' + suffix, Qt::CaseInsensitive)) return contentId;
    return contentId + u'.' + suffix;
}

// Called by g_mime_message_foreach for each part; it files the part as the text body, the HTML
// body or an attachment. Containers are skipped because the walk visits their children separately.
void visitPart(GMimeObject* parent, GMimeObject* part, gpointer data)
{
    Q_UNUSED(parent);
    auto* walk = static_cast<PartWalk*>(data);
    if (GMIME_IS_MULTIPART(part)) return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    // Lower case lets a part declared as "TEXT/Plain" match the comparisons below.
    const QString mimeType = type ? takeC(g_mime_content_type_get_mime_type(type)).toLower() : QStringLiteral("text/plain");
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
    const bool isAttachment = disposition && g_mime_content_disposition_is_attachment(disposition);

    // An attached message is kept whole, headers and encoding included, as one attachment. Its own
    // text therefore never becomes the body of the outer mail. Only the disposition can give it a
    // file name; otherwise the name stays empty.
    if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        GObjectRef<GMimeStream> out(g_mime_stream_mem_new());
        if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.ptr);
        QString name = disposition ? fromC(g_mime_content_disposition_get_parameter(disposition, "filename")) : QString();
        walk->attachments.append({name, mimeType, streamBytes(out.ptr)});
        return;
    }
    if (!GMIME_IS_PART(part)) return;
    GMimePart* leaf = GMIME_PART(part);
    const bool plain = mimeType == QLatin1String("text/plain");
    const bool html = mimeType == QLatin1String("text/html");
    // Each body is taken once, from the first part that fits. With two inline text/plain parts the
    // first becomes the text, and the second falls through to the attachments, so its content is
    // not lost.
    if (!isAttachment && GMIME_IS_TEXT_PART(part) && ((plain && !walk->haveText) || (html && !walk->haveHtml))) {
        const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
        char* converted = charset && *charset ? g_mime_text_part_get_text(GMIME_TEXT_PART(part)) : nullptr;
        // Without a declared charset GMime hands the bytes back as they are; an unknown
        // charset gives nothing. Both are read as undeclared text.
        QString body = converted ? takeC(converted) : decodeUndeclaredText(partContent(leaf));
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (plain) { walk->text = body; walk->haveText = true; }
        else { walk->html = body; walk->haveHtml = true; }
        return;
    }
    const QString contentId = fromC(g_mime_object_get_content_id(part));
    QString filename = fromC(g_mime_part_get_filename(leaf));
    if (filename.isEmpty()) filename = nameFromContentId(contentId, mimeType);
    walk->attachments.append({filename, mimeType, partContent(leaf), contentId});
}

// Every header field of the message in order (the message's own and its top-level
// content fields alike), unfolded, with encoded words decoded: "Name: value".
QList<CDMailHeaderModel> headerRecords(const QByteArray& raw)
{
    // Works on the raw bytes rather than on the parsed message, so the list is filled even when
    // GMime finds no message. Without an empty line the whole input is taken as header.
    QList<CDMailHeaderModel> out;
    qsizetype end = raw.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? raw : raw.left(end);
    QList<QByteArray> fields;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        // A line that starts with a space or tab continues the field before it: "Subject: one"
        // followed by " two" becomes "Subject: one two". Such a line at the very start has nothing
        // to continue and is kept as a field of its own.
        if ((l.startsWith(' ') || l.startsWith('\t')) && !fields.isEmpty()) fields.last() += ' ' + l.trimmed();
        else fields.append(l);
    }
    for (const QByteArray& field : std::as_const(fields)) {
        const qsizetype colon = field.indexOf(':');
        // Skips lines without a colon and lines that begin with one, since neither has a field
        // name.
        if (colon <= 0) continue;
        const QString name = decodeUndeclaredText(field.left(colon).trimmed());
        // 8-bit text outside encoded words declares no charset.
        const QByteArray text = decodeUndeclaredText(field.mid(colon + 1).trimmed()).toUtf8();
        char* decoded = g_mime_utils_header_decode_text(nullptr, text.constData());
        const QString value = decoded ? takeC(decoded) : QString::fromUtf8(text);
        out.append({name, name + QStringLiteral(": ") + value.simplified()});
    }
    return out;
}

// Writes the attachment whole or not at all (a temporary file renamed over it), for
// this user only. It is not synced here: the message stays in the spool, and is
// converted again after a crash, until the delivery has synced the storage.
std::expected<void, QString> writeAttachment(const QString& path, const QByteArray& bytes)
{
    // The temporary file lies next to the target, so the rename stays within one directory.
    // O_TRUNC empties a ".part" file left by an interrupted run before it is written again.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".part";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    auto failed = [&](int error) {
        return std::unexpected(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    if (fd < 0) return failed(errno);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close and unlink may overwrite it before the message is
            // built.
            const int error = errno;
            ::close(fd);
            ::unlink(temp.constData());
            return failed(error);
        }
        // write may take fewer bytes than asked: of 10000 bytes it may accept 4096, and the next
        // round goes on with the remaining 5904.
        p += n;
        left -= n;
    }
    // close can report a write error that came late, so the rename happens only after it succeeds.
    // A failure of either one removes the temporary file and leaves an earlier target as it was.
    if (::close(fd) != 0 || ::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        return failed(error);
    }
    return {};
}

// The best the raw text offers when GMime finds no message in it.
void bestEffort(const QByteArray& raw, CDMailModel& mail)
{
    // The separator's length decides where the body starts: 4 bytes for CRLF line ends, 2 for bare
    // LF. In "Subject: x\n\nhi" the split is at 10, so the body starts at 12. Without an empty
    // line all of it is header and the body is empty.
    qsizetype split = raw.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    if (split < 0) { split = raw.indexOf("\n\n"); skip = 2; }
    const QByteArray head = split < 0 ? raw : raw.left(split);
    const QByteArray body = split < 0 ? QByteArray() : raw.mid(split + skip);
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        // The 8 is the length of "subject:". The field name matches in any case, and with several
        // subject lines the last one wins.
        if (l.toLower().startsWith("subject:")) mail.subject = decodeUndeclaredText(l.mid(8).trimmed());
    }
    mail.text = decodeUndeclaredText(body).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

// Both kinds of slash count as separators, so "C:\docs\a.pdf" and "docs/a.pdf" both give "a.pdf".
// The length is measured in UTF-8 bytes, not characters. The fallback is returned unchecked, so
// the caller must pass a usable name.
QString safeAttachmentName(const QString& name, const QString& fallback)
{
    QString base = name;
    const qsizetype slash = std::max(base.lastIndexOf(u'/'), base.lastIndexOf(u'\\'));
    if (slash >= 0) base = base.mid(slash + 1);
    QString clean;
    for (const QChar c : std::as_const(base)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) continue;
        clean.append(c);
    }
    clean = clean.trimmed();
    while (clean.toUtf8().size() > 200) clean.chop(1);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) return fallback;
    return clean;
}

QString decodeUndeclaredText(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input. ConvertInitialBom keeps a leading byte order mark as a character, where the default
    // would drop it. A lone byte 0xE9 fails here and is read as "é" below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    // Qt reads windows-1252 as browsers do: the five bytes the code page leaves open
    // become the control characters of the same number, so no byte is lost.
    QStringDecoder windows1252("windows-1252", QStringDecoder::Flag::Stateless);
    // Qt may lack this codec, depending on its build. Latin-1 then steps in, which also gives each
    // byte a character.
    return windows1252.isValid() ? windows1252.decode(bytes) : QString::fromLatin1(bytes);
}

std::expected<CDMailModel, QString> convertMessage(const ReceivedMessage& message, const QString& storageFolder)
{
    initGMime();
    CDMailModel mail;
    // Stored ids carry the "id_" prefix; the folder is named by the id without it.
    mail.id = QStringLiteral("id_") + message.id;
    mail.date = message.received.toUTC().toString(Qt::ISODateWithMs);
    mail.date_formatted = formatMailDate(message.received);
    mail.raw = decodeUndeclaredText(message.raw);
    mail.mailbox = message.mailbox;

    PartWalk walk;
    GObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.raw.constData(), size_t(message.raw.size())));
    GObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    GMimeParserOptions* options = g_mime_parser_options_new();
    const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
    // The list ends with a null pointer, which is how GMime finds its length.
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    GObjectRef<GMimeMessage> parsed(g_mime_parser_construct_message(parser.ptr, options));
    g_mime_parser_options_free(options);

    mail.headers = headerRecords(message.raw);
    // A parsed message may still be empty: with no text, no HTML and no attachment found, the raw
    // bytes are read directly, as for a message GMime returned nothing for.
    if (parsed.ptr) {
        GMimeMessage* msg = parsed.ptr;
        mail.subject = fromC(g_mime_message_get_subject(msg));
        mail.messageId = fromC(g_mime_message_get_message_id(msg));
        collectAddresses(g_mime_message_get_from(msg), mail.senders);
        collectAddresses(g_mime_message_get_to(msg), mail.recipients);
        collectAddresses(g_mime_message_get_cc(msg), mail.recipientsCC);
        g_mime_message_foreach(msg, visitPart, &walk);
        mail.text = walk.text;
        mail.html = walk.html;
        if (!walk.haveText && !walk.haveHtml && walk.attachments.isEmpty()) bestEffort(message.raw, mail);
    } else {
        bestEffort(message.raw, mail);
    }

    // Envelope addresses where the message itself names none.
    if (mail.senders.isEmpty() && !message.mailFrom.isEmpty()) mail.senders.append({message.mailFrom, QString()});
    // The envelope is used only if both To and Cc are empty, as in a mail sent to Bcc recipients
    // alone. A mail with just a Cc keeps its empty recipient list.
    if (mail.recipients.isEmpty() && mail.recipientsCC.isEmpty()) {
        for (const QString& to : message.rcptTo) mail.recipients.append({to, QString()});
    }
    // The id names the mail for a repeated delivery: a message without its own id gets
    // one made from the catcher's, as a receiving server would add it.
    if (mail.messageId.isEmpty()) mail.messageId = message.id + QStringLiteral("@zenk.localhost");
    mail.textAsHtml = mail.text.isEmpty() ? QString() : textAsHtml(mail.text);

    const QString folder = storageFolder.isEmpty() ? QString() : QDir(storageFolder).filePath(message.id);
    QSet<QString> used;
    // Counts every attachment from 1, named or not, so a nameless third one is stored as
    // "attachment-3".
    int index = 0;
    for (const auto& piece : std::as_const(walk.attachments)) {
        ++index;
        CDMailAttachmentModel a;
        // The record keeps the name as the sender gave it; the cleaned name is used only for the
        // stored file.
        a.filename = piece.filename;
        a.contentType = piece.contentType;
        a.size = QString::number(piece.content.size());
        a.contentId = piece.contentId;
        if (!folder.isEmpty()) {
            QString name = safeAttachmentName(piece.filename, QStringLiteral("attachment-%1").arg(index));
            // Two parts named "a.txt" at positions 1 and 2 are stored as "a.txt" and "2-a.txt".
            // Without the prefix the second would replace the first.
            if (used.contains(name)) name = QStringLiteral("%1-%2").arg(index).arg(name);
            used.insert(name);
            // Attachments are the user's mail: readable by this user only.
            if (!QFileInfo(folder).isDir()
                && !QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                return std::unexpected(QStringLiteral("cannot create ") + folder);
            const QString path = QDir(folder).filePath(name);
            // Files already written stay in place on failure. A repeated conversion of the same
            // message has the same id, so it finds the folder and renames new files over the old
            // ones.
            if (auto saved = writeAttachment(path, piece.content); !saved)
                return std::unexpected(saved.error());
            a.storedFilename = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
        }
        mail.attachments.append(a);
    }
    return mail;
}

} // namespace zenk::mailserver

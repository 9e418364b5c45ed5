// zenk-sendmail: the sendmail-compatible entry point that PHP's mail() runs (the
// sendmail_path of Zenk's php.ini and FPM pools). It reads one message from standard
// input and hands it to the mail catcher over SMTP on 127.0.0.1, at the smtpPort of
// {base}/config/zenk.json (2525 when unset), where {base} is three folders above this
// program ({base}/bin/tools/zenk-sendmail).
//
//   zenk-sendmail [-t] [-i] [-f sender] [--port=<n>] [recipient ...]
//
// Exit status as sendmail's: 0 delivered, 64 usage, 69 refused, 75 try again later.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// glib names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

namespace {

// The exit codes used for failures; success is a plain 0 from main.
constexpr int exitUsage = 64;
constexpr int exitUnavailable = 69;
constexpr int exitTempFail = 75;

// Finds the port through the program's own location, so neither the working directory nor the
// environment matters. A missing or malformed file, a value that is not a number, a fraction or a
// port outside 1 to 65535 all end in 2525.
int configuredPort()
{
    // /proc/self/exe resolves to the real program even when it was started through a symbolic
    // link, so the two steps up from its folder start at the right place.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString base = QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../.."));
    QFile file(base + QStringLiteral("/config/zenk.json"));
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonValue v = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("smtpPort"));
        if (v.isDouble() && v.toInt() > 0 && v.toInt() < 65536) return v.toInt();
    }
    return 2525;
}

// Appends the plain addresses of a parsed list to out, dropping display names. A group is walked
// recursively, so its members come out in place and an empty group adds nothing. The list stays
// the caller's to release.
void collect(InternetAddressList* list, QStringList& out)
{
    // The parser gives null when it finds no address.
    if (!list) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
        else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) out.append(QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia))));
    }
}

// Recipients named by To, Cc and Bcc; the Bcc header is taken out of the message.
QStringList headerRecipients(QByteArray& message, QString* from)
{
    QStringList out;
    qsizetype end = message.indexOf("\r\n\r\n");
    // The +2 keeps the line break of the last field and leaves out the empty line. With "To:
    // a\r\n\r\nHi", end is 5 and head is the 7 bytes "To: a\r\n". As head is a prefix of message,
    // offsets found in it hold for both.
    const QByteArray head = end < 0 ? message : message.left(end + 2);
    // Unfolded header fields, each with the range it covers in the message.
    struct Field { QByteArray name, value; qsizetype start, length; };
    QList<Field> fields;
    qsizetype pos = 0;
    while (pos < head.size()) {
        qsizetype lineEnd = head.indexOf("\r\n", pos);
        if (lineEnd < 0) lineEnd = head.size();
        qsizetype fieldEnd = lineEnd;
        // A line that starts with a space or tab continues the field. In "To: a,\r\n b\r\n" the
        // first break is at 6 and byte 8 is a space, so fieldEnd moves to 10 and the field covers
        // 12 bytes with its final break.
        while (fieldEnd + 2 < head.size() && (head.at(fieldEnd + 2) == ' ' || head.at(fieldEnd + 2) == '\t')) {
            const qsizetype next = head.indexOf("\r\n", fieldEnd + 2);
            fieldEnd = next < 0 ? head.size() : next;
        }
        const QByteArray field = head.mid(pos, fieldEnd - pos);
        const qsizetype colon = field.indexOf(':');
        // A line with no colon, or with nothing before it, is not recorded and so stays in the
        // message untouched. Names are lowercased because header names are case-insensitive.
        if (colon > 0) fields.append({field.left(colon).trimmed().toLower(), field.mid(colon + 1), pos, fieldEnd + 2 - pos});
        pos = fieldEnd + 2;
    }
    GMimeParserOptions* options = g_mime_parser_options_new();
    // Goes from the last field to the first, so removing a Bcc field leaves the recorded start of
    // every field still to be visited valid.
    for (qsizetype i = fields.size() - 1; i >= 0; --i) {
        const Field& f = fields.at(i);
        if (f.name == "to" || f.name == "cc" || f.name == "bcc" || (f.name == "from" && from && from->isEmpty())) {
            InternetAddressList* list = internet_address_list_parse(options, f.value.constData());
            QStringList found;
            collect(list, found);
            if (list) g_object_unref(list);
            if (f.name == "from") {
                // Once an address is set, further From fields are skipped; walking backwards, the
                // lowest From field with an address decides, and its first address is taken.
                if (!found.isEmpty()) *from = found.first();
            } else {
                // Prepending undoes the backward walk: the recipients end up in the order the
                // message names them. Duplicates are kept.
                out = found + out;
            }
        }
        // Bcc goes even when its value held no usable address, so hidden recipients are not shown
        // to the others.
        if (f.name == "bcc") message.remove(f.start, std::min(f.length, message.size() - f.start));
    }
    g_mime_parser_options_free(options);
    return out;
}

// One blocking TCP connection to the loopback address, closed by the destructor on every way out
// of main. A failed socket or connect leaves m_fd at -1, so isOpen() has to be checked before
// send() or reply().
class Connection {
public:
    explicit Connection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection() { if (m_fd >= 0) ::close(m_fd); }
    bool isOpen() const { return m_fd >= 0; }

    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // A send may take only part of the bytes, so the loop continues from what was
            // accepted. MSG_NOSIGNAL turns a closed peer into an error return instead of a signal.
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }
    // The code of the next (possibly multi-line) reply; 0 when the connection ended.
    int reply(QByteArray* text)
    {
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 2);
                if (text) *text = line;
                // A dash after the code marks a reply that goes on: "250-SIZE" is read past, "250
                // OK" ends it. Only the last line stays in text.
                if (line.size() >= 4 && line.at(3) == '-') continue;
                return line.left(3).toInt();
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd = -1;
    // Received bytes not yet consumed; they carry over to the next reply() when one read brings
    // more than one line.
    QByteArray m_buffer;
};

// Prints the reason and picks the exit status: 550 gives 69, a permanent refusal, while 451, or 0
// for a lost connection, gives 75 so that the caller may try again.
int failure(int code, const QByteArray& text)
{
    std::fprintf(stderr, "zenk-sendmail: %s\n", text.isEmpty() ? "the mail catcher closed the connection" : text.constData());
    return code >= 500 ? exitUnavailable : exitTempFail;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    bool fromHeaders = false;
    int port = 0;
    QString from;
    QStringList recipients;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Options are matched exactly before the attached forms: "-f bob" takes the next argument,
        // "-fbob" the rest of this one. A trailing "-f" gives an empty sender, which the From
        // header can then fill.
        if (a == QLatin1String("-t")) fromHeaders = true;
        else if (a == QLatin1String("-f") || a == QLatin1String("-r")) from = args.value(++i);
        else if ((a.startsWith(QLatin1String("-f")) || a.startsWith(QLatin1String("-r"))) && a.size() > 2) from = a.mid(2);
        else if (a == QLatin1String("-F")) ++i;
        else if (a.startsWith(QLatin1String("--port="))) port = a.mid(7).toInt();
        else if (a == QLatin1String("--")) { recipients += args.mid(i + 1); break; }
        else if (a.startsWith(u'-')) continue;   // -i, -oi, -odi and other sendmail options
        else recipients.append(a);
    }
    // Also covers a --port value that is not a number, which toInt() turns into 0.
    if (port <= 0) port = configuredPort();

    // Reads to the end of input; a line holding a single dot does not end the message.
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    QByteArray message = QByteArray::fromStdString(input);
    // Going through "\n" first keeps existing "\r\n" from becoming "\r\r\n". The header search and
    // the dot-stuffing below both rely on "\r\n" line ends.
    message.replace("\r\n", "\n");
    message.replace('\n', "\r\n");
    if (!message.endsWith("\r\n")) message += "\r\n";

    // GMime has to be initialised before headerRecipients() uses its parser.
    g_mime_init();
    QString headerFrom;
    if (fromHeaders) recipients += headerRecipients(message, &headerFrom);
    else headerRecipients(message, &headerFrom);
    if (from.isEmpty()) from = headerFrom;
    if (recipients.isEmpty()) {
        std::fprintf(stderr, "zenk-sendmail: no recipients\n");
        return exitUsage;
    }

    Connection c(port);
    if (!c.isOpen()) {
        std::fprintf(stderr, "zenk-sendmail: the mail catcher does not answer on 127.0.0.1:%d\n", port);
        return exitTempFail;
    }
    QByteArray text;
    int code = c.reply(&text);
    // The server speaks first: its 220 greeting has to be read before any command, or each later
    // reply would be matched to the wrong command.
    if (code != 220) return failure(code, text);
    // Sends one line and waits for its reply, leaving code and text for failure() to report.
    auto command = [&](const QByteArray& line, int expected) {
        if (!c.send(line + "\r\n")) return false;
        code = c.reply(&text);
        return code == expected;
    };
    if (!command("EHLO localhost", 250)) return failure(code, text);
    // With no sender from the options or the header this sends "<>", the empty reverse path of
    // SMTP.
    if (!command("MAIL FROM:<" + from.toUtf8() + ">", 250)) return failure(code, text);
    for (const QString& r : recipients) {
        // One refused recipient ends the run before DATA, so the message then goes to nobody.
        if (!command("RCPT TO:<" + r.toUtf8() + ">", 250)) return failure(code, text);
    }
    if (!command("DATA", 354)) return failure(code, text);
    // Dot-stuffing: a line that starts with "." gets one more.
    QByteArray body = message;
    // The first line has no "\r\n" before it, so the replacement below would miss its dot. A body
    // line "." becomes ".." and cannot end the data early.
    if (body.startsWith('.')) body.prepend('.');
    body.replace("\r\n.", "\r\n..");
    // The message ends in "\r\n", which puts the closing "." on a line of its own. Its 250 is the
    // point where the mail counts as accepted.
    if (!c.send(body) || !command(".", 250)) return failure(code, text);
    // The result is ignored: the mail is already accepted, and an error status here could make the
    // caller send it twice.
    command("QUIT", 221);
    return 0;
}

#include "SmtpSession.h"

#include <QStringList>

namespace zenk::mailserver {

namespace {

bool startsWithVerb(const QByteArray& upper, const char* verb)
{
    const qsizetype n = qstrlen(verb);
    return upper.startsWith(verb) && (upper.size() == n || upper.at(n) == ' ');
}

// Strict base64: RFC 4954 answers carry nothing else.
bool decodeBase64(const QByteArray& text, QByteArray* out)
{
    const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return false;
    *out = result.decoded;
    return true;
}

} // namespace

bool parsePath(const QByteArray& argument, QString* address, QList<QByteArray>* parameters)
{
    const QByteArray a = argument.trimmed();
    if (!a.startsWith('<')) return false;
    const qsizetype close = a.indexOf('>');
    if (close < 0) return false;
    QByteArray path = a.mid(1, close - 1);
    // A source route ("@a,@b:user@c") names the mailbox after the colon.
    if (path.startsWith('@')) {
        const qsizetype colon = path.indexOf(':');
        if (colon < 0) return false;
        path = path.mid(colon + 1);
    }
    *address = QString::fromUtf8(path);
    parameters->clear();
    for (const QByteArray& p : a.mid(close + 1).split(' ')) {
        if (!p.isEmpty()) parameters->append(p);
    }
    return true;
}

SmtpSession::SmtpSession(QString hostName, SmtpLimits limits, MessageHandler handler)
    : m_hostName(std::move(hostName)), m_limits(limits), m_handler(std::move(handler))
{
}

QByteArray SmtpSession::greeting() const
{
    QByteArray out;
    reply(out, 220, m_hostName + QStringLiteral(" ESMTP Zenk mail catcher"));
    return out;
}

void SmtpSession::reply(QByteArray& out, int code, const QString& text)
{
    out += QByteArray::number(code) + ' ' + text.toUtf8() + "\r\n";
}

void SmtpSession::replyLines(QByteArray& out, int code, const QStringList& lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += QByteArray::number(code) + (i + 1 < lines.size() ? '-' : ' ') + lines.at(i).toUtf8() + "\r\n";
    }
}

void SmtpSession::tlsStarted()
{
    m_wantsTls = false;
    m_encrypted = true;
    m_greeted = false;
    m_envelope = SmtpEnvelope{};
    resetTransaction();
    m_state = State::command;
    m_buffer.clear();
}

void SmtpSession::resetTransaction()
{
    m_inTransaction = false;
    m_envelope.mailFrom.clear();
    m_envelope.rcptTo.clear();
    m_data.clear();
    m_dataTooLarge = false;
    m_dataLineTooLong = false;
}

QByteArray SmtpSession::feed(const QByteArray& bytes)
{
    QByteArray out;
    if (m_close || m_wantsTls) return out;
    m_buffer += bytes;
    while (!m_close && !m_wantsTls && !m_awaiting) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) {
            const int limit = m_state == State::data ? m_limits.maxDataLine : m_limits.maxCommandLine;
            if (m_buffer.size() > limit) {
                // Drop what has come of the line so far and the rest of it when it comes.
                m_buffer.clear();
                if (!m_skippingLongLine) {
                    m_skippingLongLine = true;
                    if (m_state == State::data) m_dataLineTooLong = true;
                    else reply(out, 500, QStringLiteral("5.5.0 Line too long"));
                }
            }
            break;
        }
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (m_skippingLongLine) {
            m_skippingLongLine = false;
            continue;
        }
        if (line.endsWith('\r')) line.chop(1);
        handleLine(std::move(line), out);
    }
    // Nothing pipelined behind STARTTLS or QUIT is read (RFC 3207, RFC 5321 4.1.1.10).
    if (m_close || m_wantsTls) m_buffer.clear();
    return out;
}

QByteArray SmtpSession::resume(const SmtpReply& r)
{
    if (!m_awaiting) return {};
    m_awaiting = false;
    QByteArray out;
    if (r.code >= 200 && r.code < 300) ++m_accepted;
    reply(out, r.code, r.text);
    return out + feed(QByteArray());
}

void SmtpSession::handleLine(QByteArray line, QByteArray& out)
{
    switch (m_state) {
    case State::data:
        handleDataLine(line, out);
        return;
    case State::command:
        if (line.size() > m_limits.maxCommandLine) {
            reply(out, 500, QStringLiteral("5.5.0 Line too long"));
            return;
        }
        handleCommand(line, out);
        return;
    case State::authPlain:
        m_state = State::command;
        if (line == "*") return reply(out, 501, QStringLiteral("5.0.0 Authentication cancelled"));
        if (!acceptPlainCredentials(line)) return reply(out, 501, QStringLiteral("5.5.2 Cannot decode response"));
        return reply(out, 235, QStringLiteral("2.7.0 Authentication successful"));
    case State::authLoginUser: {
        QByteArray user;
        if (line == "*") {
            m_state = State::command;
            return reply(out, 501, QStringLiteral("5.0.0 Authentication cancelled"));
        }
        if (!decodeBase64(line, &user)) {
            m_state = State::command;
            return reply(out, 501, QStringLiteral("5.5.2 Cannot decode response"));
        }
        m_pendingAuthUser = QString::fromUtf8(user);
        m_state = State::authLoginPassword;
        return reply(out, 334, QStringLiteral("UGFzc3dvcmQ6"));
    }
    case State::authLoginPassword: {
        m_state = State::command;
        QByteArray password;
        if (line == "*") return reply(out, 501, QStringLiteral("5.0.0 Authentication cancelled"));
        if (!decodeBase64(line, &password)) return reply(out, 501, QStringLiteral("5.5.2 Cannot decode response"));
        m_envelope.authUser = m_pendingAuthUser;
        return reply(out, 235, QStringLiteral("2.7.0 Authentication successful"));
    }
    }
}

bool SmtpSession::acceptPlainCredentials(const QByteArray& base64)
{
    QByteArray decoded;
    if (!decodeBase64(base64, &decoded)) return false;
    const QList<QByteArray> parts = decoded.split('\0');
    if (parts.size() != 3) return false;
    m_envelope.authUser = QString::fromUtf8(parts.at(1));
    return true;
}

void SmtpSession::handleCommand(const QByteArray& line, QByteArray& out)
{
    const QByteArray upper = line.toUpper();
    const qsizetype space = line.indexOf(' ');
    const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();

    if (startsWithVerb(upper, "EHLO") || startsWithVerb(upper, "HELO")) {
        if (argument.isEmpty()) return reply(out, 501, QStringLiteral("5.5.4 Syntax: ") + QString::fromLatin1(upper.left(4)) + QStringLiteral(" hostname"));
        resetTransaction();
        m_greeted = true;
        m_envelope.helo = QString::fromUtf8(argument);
        if (upper.startsWith("HELO")) return reply(out, 250, m_hostName);
        QStringList lines{m_hostName + QStringLiteral(" Hello ") + m_envelope.helo, QStringLiteral("8BITMIME"),
                          QStringLiteral("SIZE %1").arg(m_limits.maxMessageSize), QStringLiteral("PIPELINING"),
                          QStringLiteral("ENHANCEDSTATUSCODES"), QStringLiteral("AUTH PLAIN LOGIN")};
        if (m_tlsAvailable && !m_encrypted) lines.append(QStringLiteral("STARTTLS"));
        lines.append(QStringLiteral("HELP"));
        return replyLines(out, 250, lines);
    }
    if (startsWithVerb(upper, "NOOP")) return reply(out, 250, QStringLiteral("2.0.0 OK"));
    if (startsWithVerb(upper, "QUIT")) {
        m_close = true;
        return reply(out, 221, QStringLiteral("2.0.0 Bye"));
    }
    if (startsWithVerb(upper, "RSET")) {
        resetTransaction();
        return reply(out, 250, QStringLiteral("2.0.0 OK"));
    }
    if (startsWithVerb(upper, "VRFY")) return reply(out, 252, QStringLiteral("2.5.0 Cannot verify the user, but will accept the message"));
    if (startsWithVerb(upper, "HELP")) return reply(out, 214, QStringLiteral("2.0.0 Commands: EHLO HELO MAIL RCPT DATA RSET NOOP QUIT VRFY AUTH STARTTLS"));
    if (startsWithVerb(upper, "STARTTLS")) {
        if (!argument.isEmpty()) return reply(out, 501, QStringLiteral("5.5.4 Syntax: STARTTLS"));
        if (m_encrypted) return reply(out, 503, QStringLiteral("5.5.1 TLS already active"));
        if (!m_tlsAvailable) return reply(out, 454, QStringLiteral("4.7.0 TLS not available"));
        m_wantsTls = true;
        return reply(out, 220, QStringLiteral("2.0.0 Ready to start TLS"));
    }
    if (startsWithVerb(upper, "AUTH")) {
        if (!m_greeted) return reply(out, 503, QStringLiteral("5.5.1 Send EHLO first"));
        if (m_inTransaction) return reply(out, 503, QStringLiteral("5.5.1 AUTH not allowed during a mail transaction"));
        if (!m_envelope.authUser.isEmpty()) return reply(out, 503, QStringLiteral("5.5.1 Already authenticated"));
        const QList<QByteArray> words = argument.split(' ');
        const QByteArray mechanism = words.value(0).toUpper();
        const QByteArray initial = words.value(1);
        if (mechanism == "PLAIN") {
            if (initial.isEmpty()) {
                m_state = State::authPlain;
                return reply(out, 334, QString());
            }
            if (!acceptPlainCredentials(initial == "=" ? QByteArray() : initial))
                return reply(out, 501, QStringLiteral("5.5.2 Cannot decode response"));
            return reply(out, 235, QStringLiteral("2.7.0 Authentication successful"));
        }
        if (mechanism == "LOGIN") {
            if (initial.isEmpty()) {
                m_state = State::authLoginUser;
                return reply(out, 334, QStringLiteral("VXNlcm5hbWU6"));
            }
            QByteArray user;
            if (!decodeBase64(initial, &user)) return reply(out, 501, QStringLiteral("5.5.2 Cannot decode response"));
            m_pendingAuthUser = QString::fromUtf8(user);
            m_state = State::authLoginPassword;
            return reply(out, 334, QStringLiteral("UGFzc3dvcmQ6"));
        }
        return reply(out, 504, QStringLiteral("5.5.4 Unrecognized authentication type"));
    }
    if (upper.startsWith("MAIL FROM:")) {
        if (!m_greeted) return reply(out, 503, QStringLiteral("5.5.1 Send HELO/EHLO first"));
        if (m_inTransaction) return reply(out, 503, QStringLiteral("5.5.1 Nested MAIL command"));
        QString address;
        QList<QByteArray> parameters;
        if (!parsePath(line.mid(10), &address, &parameters)) return reply(out, 501, QStringLiteral("5.5.4 Syntax: MAIL FROM:<address>"));
        for (const QByteArray& p : parameters) {
            const QByteArray name = p.left(p.indexOf('=')).toUpper();
            if (name == "SIZE") {
                bool ok = false;
                const qint64 size = p.mid(5).toLongLong(&ok);
                if (!ok || size < 0) return reply(out, 501, QStringLiteral("5.5.4 Invalid SIZE parameter"));
                if (size > m_limits.maxMessageSize)
                    return reply(out, 552, QStringLiteral("5.3.4 Message size exceeds fixed maximum message size"));
            } else if (name == "BODY") {
                const QByteArray body = p.mid(5).toUpper();
                if (body != "7BIT" && body != "8BITMIME") return reply(out, 501, QStringLiteral("5.5.4 Unsupported BODY parameter"));
            }
        }
        m_inTransaction = true;
        m_envelope.mailFrom = address;
        m_envelope.rcptTo.clear();
        return reply(out, 250, QStringLiteral("2.1.0 OK"));
    }
    if (upper.startsWith("RCPT TO:")) {
        if (!m_inTransaction) return reply(out, 503, QStringLiteral("5.5.1 Need MAIL command"));
        QString address;
        QList<QByteArray> parameters;
        if (!parsePath(line.mid(8), &address, &parameters) || address.isEmpty())
            return reply(out, 501, QStringLiteral("5.5.4 Syntax: RCPT TO:<address>"));
        if (m_envelope.rcptTo.size() >= m_limits.maxRecipients) return reply(out, 452, QStringLiteral("4.5.3 Too many recipients"));
        m_envelope.rcptTo.append(address);
        return reply(out, 250, QStringLiteral("2.1.5 OK"));
    }
    if (startsWithVerb(upper, "DATA")) {
        if (!argument.isEmpty()) return reply(out, 501, QStringLiteral("5.5.4 Syntax: DATA"));
        if (!m_inTransaction) return reply(out, 503, QStringLiteral("5.5.1 Need MAIL command"));
        if (m_envelope.rcptTo.isEmpty()) return reply(out, 503, QStringLiteral("5.5.1 Need RCPT command"));
        m_state = State::data;
        m_data.clear();
        return reply(out, 354, QStringLiteral("End data with <CR><LF>.<CR><LF>"));
    }
    reply(out, 500, QStringLiteral("5.5.2 Command not recognized"));
}

void SmtpSession::handleDataLine(const QByteArray& line, QByteArray& out)
{
    if (line == ".") return finishData(out);
    const QByteArray text = line.startsWith('.') ? line.mid(1) : line;
    if (m_dataTooLarge) return;
    if (m_data.size() + text.size() + 2 > m_limits.maxMessageSize) {
        m_dataTooLarge = true;
        m_data.clear();
        m_data.squeeze();
        return;
    }
    m_data += text;
    m_data += "\r\n";
}

void SmtpSession::finishData(QByteArray& out)
{
    m_state = State::command;
    if (m_dataTooLarge) {
        reply(out, 552, QStringLiteral("5.3.4 Message size exceeds fixed maximum message size"));
    } else if (m_dataLineTooLong) {
        reply(out, 500, QStringLiteral("5.5.0 Line too long"));
    } else {
        const std::optional<SmtpReply> r =
            m_handler ? m_handler(m_envelope, m_data) : SmtpReply{451, QStringLiteral("4.3.0 No handler")};
        if (!r) {
            m_awaiting = true;
        } else {
            if (r->code >= 200 && r->code < 300) ++m_accepted;
            reply(out, r->code, r->text);
        }
    }
    resetTransaction();
}

} // namespace zenk::mailserver

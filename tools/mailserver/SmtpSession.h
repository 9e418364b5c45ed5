#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zenk::mailserver {

// What the client told the server about one message.
struct SmtpEnvelope {
    QString helo;
    QString authUser;       // the user name of a successful AUTH, else empty
    QString mailFrom;       // the reverse path without angle brackets (may be empty)
    QList<QString> rcptTo;  // forward paths without angle brackets
};

struct SmtpLimits {
    qint64 maxMessageSize = 25 * 1024 * 1024;  // bytes of message data, as SIZE announces
    int maxRecipients = 100;
    int maxCommandLine = 4096;                 // bytes of one command line
    int maxDataLine = 1024 * 1024;             // bytes of one line of message data
};

struct SmtpReply {
    int code = 250;
    QString text;
};

// The server side of one SMTP conversation (RFC 5321 with 8BITMIME, SIZE, PIPELINING,
// STARTTLS and AUTH PLAIN/LOGIN), free of any socket: bytes in, reply bytes out. Lines
// end with CRLF or a bare LF; message data is dot-unstuffed and stored with CRLF line
// ends. Every complete line in the buffer is handled in order, so pipelined commands
// get their replies in order.
//
// AUTH accepts any credentials: the catcher is a development tool on 127.0.0.1, and a
// framework mailer configured with a user name must be able to send. The user name
// becomes the mailbox of the mails of that session.
class SmtpSession {
public:
    // Called with each complete message; its reply goes to the client. A reply in the
    // 2xx range acknowledges the message, so the handler must have kept it first. A
    // handler that answers later returns none and calls resume() with the reply; the
    // session reads nothing more of the client's input until then.
    using MessageHandler = std::function<std::optional<SmtpReply>(const SmtpEnvelope&, const QByteArray& data)>;

    SmtpSession(QString hostName, SmtpLimits limits, MessageHandler handler);

    void setHandler(MessageHandler handler) { m_handler = std::move(handler); }

    // The greeting to send when the connection opens.
    QByteArray greeting() const;
    // Feeds received bytes; returns the replies to send.
    QByteArray feed(const QByteArray& bytes);
    // The reply to a message whose handler answered later; returns it with the replies
    // to whatever the client pipelined meanwhile.
    QByteArray resume(const SmtpReply& reply);
    bool isAwaitingReply() const { return m_awaiting; }
    // Between an accepted MAIL FROM and the end of the message's data.
    bool isInTransaction() const { return m_inTransaction; }

    // After QUIT (or a fatal error): send the replies, then close.
    bool wantsClose() const { return m_close; }
    // After a 220 to STARTTLS: the transport switches to TLS before anything else is
    // read; bytes pipelined behind STARTTLS are discarded (RFC 3207).
    bool wantsTls() const { return m_wantsTls; }
    // The transport can offer TLS (STARTTLS is advertised only then).
    void setTlsAvailable(bool available) { m_tlsAvailable = available; }
    // The transport is encrypted now: the session starts over and awaits EHLO.
    void tlsStarted();
    bool isEncrypted() const { return m_encrypted; }

    const SmtpEnvelope& envelope() const { return m_envelope; }
    int messagesAccepted() const { return m_accepted; }

private:
    enum class State { command, data, authPlain, authLoginUser, authLoginPassword };

    void handleLine(QByteArray line, QByteArray& out);
    void handleCommand(const QByteArray& line, QByteArray& out);
    void handleDataLine(const QByteArray& line, QByteArray& out);
    void finishData(QByteArray& out);
    void resetTransaction();
    bool acceptPlainCredentials(const QByteArray& base64);
    static void reply(QByteArray& out, int code, const QString& text);
    static void replyLines(QByteArray& out, int code, const QStringList& lines);

    QString m_hostName;
    SmtpLimits m_limits;
    MessageHandler m_handler;
    QByteArray m_buffer;
    State m_state = State::command;
    bool m_greeted = false;
    bool m_inTransaction = false;
    bool m_close = false;
    bool m_wantsTls = false;
    bool m_awaiting = false;
    bool m_tlsAvailable = false;
    bool m_encrypted = false;
    bool m_dataTooLarge = false;
    bool m_dataLineTooLong = false;
    bool m_skippingLongLine = false;
    QByteArray m_data;
    QString m_pendingAuthUser;
    SmtpEnvelope m_envelope;
    int m_accepted = 0;
};

// The address inside "<...>" of a MAIL FROM or RCPT TO argument and the parameters
// after it; false when the argument is not of that form.
bool parsePath(const QByteArray& argument, QString* address, QList<QByteArray>* parameters);

} // namespace zenk::mailserver

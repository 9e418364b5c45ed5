/*
 * Accepts SMTP connections on a Qt event loop and passes finished messages to the spool. Each
 * admitted socket gets its own SmtpSession, which decides on the replies, while the lambdas in
 * incomingConnection move bytes between the two. A finished message goes through keep to a worker
 * thread, and the outcome returns as a queued call that resumes the session with its reply. The
 * accepted signal follows only for a message the spool has kept. A TLS identity must be set before
 * a connection arrives for that connection to be offered TLS.
 */
#include "SmtpServer.h"

#include "platform/ListenerOwner.h"

#include <QPointer>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zenk::mailserver {

namespace {

// Flushes after each line, so the text appears at once even when stdout is a pipe or a file and
// would otherwise be buffered.
void logLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// BIO_get_mem_data gives a pointer into the BIO's own memory, so the bytes are copied before the
// BIO is freed.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? QByteArray(data, n) : QByteArray();
}

} // namespace

// Makes a P-256 key and a self-signed certificate for "localhost" in memory, then passes both
// through PEM because that is a form Qt can load. On false the outputs may be untouched or null,
// so the caller must not use them.
bool makeTlsIdentity(QSslCertificate* certificate, QSslKey* key)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    if (!x509) return false;
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(x509.get(), 2);
    long serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The mask keeps the low 31 bits, so the serial number is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial & 0x7fffffff);
    // Starting an hour in the past lets a client whose clock runs slightly behind accept the
    // certificate. The end lies 3650 days from now.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3650L * 24 * 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed. The signature
    // covers all the fields, so each of them must be set before X509_sign.
    X509_set_issuer_name(x509.get(), name);
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) == 0) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    if (!PEM_write_bio_X509(certBio.get(), x509.get())) return false;
    if (!PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr)) return false;
    *certificate = QSslCertificate(bioBytes(certBio.get()), QSsl::Pem);
    *key = QSslKey(bioBytes(keyBio.get()), QSsl::Ec, QSsl::Pem);
    return !certificate->isNull() && !key->isNull();
}

// The spool is held by reference and used from worker threads, so it must outlive the server. The
// budget is computed for at least one connection, even if the limit is zero or negative.
SmtpServer::SmtpServer(Spool& spool, ServerLimits limits, QObject* parent)
    : QTcpServer(parent), m_spool(spool), m_limits(limits),
      m_budget(::geteuid(), ConnectionBudget::limitsFor(std::size_t(std::max(limits.maxConnections, 1))))
{
    // At most 16 messages are being kept at once; further ones wait in the pool's queue.
    m_keepers.setMaxThreadCount(16);
}

// Each connection reads the identity when it comes in, so a later call changes only new
// connections.
void SmtpServer::setTlsIdentity(const QSslCertificate& certificate, const QSslKey& key)
{
    m_certificate = certificate;
    m_key = key;
}

// Returns at once; done is called later with 250 or 451. The spool works on a pool thread, so the
// event loop can serve other sockets meanwhile. Id and time are fixed here, before any wait in the
// queue.
void SmtpServer::keep(const SmtpEnvelope& envelope, const QByteArray& data, std::function<void(const SmtpReply&)> done)
{
    ReceivedMessage message;
    message.id = Spool::newId();
    message.received = QDateTime::currentDateTimeUtc();
    message.mailbox = envelope.authUser;
    message.mailFrom = envelope.mailFrom;
    message.rcptTo = envelope.rcptTo;
    message.raw = data;
    QPointer<SmtpServer> self(this);
    m_keepers.start([self, spool = &m_spool, message = std::move(message), done = std::move(done)] {
        const auto kept = spool->keep(message);
        const QString id = message.id;
        const QString error = kept ? QString() : kept.error();
        if (!self) return;
        // The queued call brings the result back to the server's own thread, where sessions and
        // sockets are used.
        QMetaObject::invokeMethod(self, [self, id, error, done] {
            if (!error.isEmpty()) {
                logLine(QStringLiteral("Cannot keep a mail: ") + error);
                done({451, QStringLiteral("4.3.0 Cannot keep the message now; try again later")});
                return;
            }
            done({250, QStringLiteral("2.0.0 OK: queued as ") + id});
            // Delivery starts after the reply is on its way.
            if (self) emit self->accepted(id);
        }, Qt::QueuedConnection);
    });
}

void SmtpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The slot stands for this connection's place in the budget. It has to live as long as the
    // connection, so it is moved into the disconnected handler below.
    ConnectionBudget::Slot slot = m_budget.admit(acceptedClientUid(int(descriptor)));
    if (!slot) {
        // A refused client gets its reply without a session, and the socket deletes itself once
        // the connection has closed.
        socket->write("421 4.7.0 Too many connections, try again later\r\n");
        socket->disconnectFromHost();
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    auto session = std::make_shared<SmtpSession>(QStringLiteral("localhost"), m_limits.smtp, nullptr);
    const bool tls = !m_certificate.isNull() && QSslSocket::supportsSsl();
    session->setTlsAvailable(tls);
    if (tls) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    // Only input from the client restarts this timer; replies sent to it do not. As a child of the
    // socket it is deleted with it.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_limits.idleTimeoutMs);
    connect(idle, &QTimer::timeout, socket, [socket] {
        socket->write("421 4.4.2 Idle for too long, closing\r\n");
        socket->disconnectFromHost();
    });
    idle->start();

    // The handler lives in the session: it holds the session weakly (no cycle). The
    // socket's own callbacks hold it strongly and go with the socket.
    QPointer<QSslSocket> guard(socket);
    std::weak_ptr<SmtpSession> weak = session;
    // Whether this session counts among the busy ones, kept up after every step. A
    // session that was just told its message is kept counts too, for a moment: a mailer
    // with more to send starts its next message within a few replies, and a group that
    // waits for it shares its sync instead of making one more.
    auto busy = std::make_shared<bool>(false);
    auto justKept = std::make_shared<bool>(false);
    // Changes the shared counter only when the state flips, so a session adds at most one however
    // often this runs. The calls true, true, false count +1, nothing, -1.
    auto track = [this, busy](bool now) {
        if (now != *busy) m_busySessions += now ? 1 : -1;
        *busy = now;
    };
    // Runs after every step, also with no output, because the busy state and a wish to close must
    // be acted on even then.
    auto send = [guard, weak, track, justKept](const QByteArray& out) {
        const auto s = weak.lock();
        if (!guard || !s) return;
        track(s->isInTransaction() || s->isAwaitingReply() || *justKept);
        if (!out.isEmpty()) {
            guard->write(out);
            // Out now, not at the loop's next turn: a mailer waits for every reply, and
            // with several sessions busy that turn first serves all their reads.
            guard->flush();
        }
        // The reply is written before either step. For TLS this order matters: the go-ahead must
        // reach the client unencrypted, before the handshake begins.
        if (s->wantsClose()) guard->disconnectFromHost();
        else if (s->wantsTls()) guard->startServerEncryption();
    };
    auto nextExpected = new QTimer(socket);
    nextExpected->setSingleShot(true);
    // The cast to whole milliseconds comes before the multiplication, so a limit of 2500
    // microseconds would count as 2 ms and give 20 ms.
    nextExpected->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(Spool::gatherLimit) * 10);
    connect(nextExpected, &QTimer::timeout, socket, [justKept, weak, track] {
        *justKept = false;
        // Once the grace period is over, only the session's own state decides whether it still
        // counts as busy.
        if (const auto s = weak.lock()) track(s->isInTransaction() || s->isAwaitingReply());
    });
    // Returning nullopt tells the session that the reply comes later through resume. If the client
    // has gone by then, the reply is dropped, but a message already kept is still announced by
    // accepted.
    session->setHandler([this, weak, send, justKept, nextExpected](const SmtpEnvelope& e, const QByteArray& d) -> std::optional<SmtpReply> {
        keep(e, d, [weak, send, justKept, nextExpected](const SmtpReply& reply) {
            const auto s = weak.lock();
            if (!s) return;
            *justKept = reply.code == 250;
            if (*justKept) nextExpected->start();
            send(s->resume(reply));
        });
        return std::nullopt;
    });
    // Holds the session strongly, which keeps it alive for as long as the socket has this
    // connection.
    auto pump = [socket, session, idle, send, justKept] {
        idle->start();
        // What it says next is its own state again.
        *justKept = false;
        send(session->feed(socket->readAll()));
    };
    connect(socket, &QSslSocket::readyRead, socket, pump);
    // The session learns of TLS only after the handshake has completed, not when it was requested.
    connect(socket, &QSslSocket::encrypted, socket, [session] { session->tlsStarted(); });
    connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) { socket->ignoreSslErrors(); });
    // The place goes back when the session ends.
    connect(socket, &QSslSocket::disconnected, this, [socket, track, slot = std::move(slot)]() mutable {
        // A client may vanish in the middle of a transaction. Without this call its session would
        // stay in the busy count for good.
        track(false);
        slot.reset();
        socket->deleteLater();
    });
    // In SMTP the server speaks first, so the greeting goes out without waiting for input.
    socket->write(session->greeting());
}

} // namespace zenk::mailserver

#pragma once

#include "SmtpSession.h"
#include "Spool.h"

#include "platform/ConnectionBudget.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace zenk::mailserver {

struct ServerLimits {
    SmtpLimits smtp;
    int maxConnections = 64;
    int idleTimeoutMs = 5 * 60 * 1000;
};

// The SMTP listener. Each accepted message is kept in the spool (synced) before the
// client hears 250; then `accepted` names it for delivery. A message that cannot be
// kept gets a 451, so the client tries again and nothing it was told is lost. The
// writes and syncs run on worker threads, so the syncs of concurrent sessions overlap
// and no session waits for another's disk.
class SmtpServer : public QTcpServer {
    Q_OBJECT
public:
    SmtpServer(Spool& spool, ServerLimits limits, QObject* parent = nullptr);

    // STARTTLS with this certificate and key; without them it is not offered.
    void setTlsIdentity(const QSslCertificate& certificate, const QSslKey& key);
    int connectionCount() const { return int(m_budget.open()); }
    // Sessions in the middle of a message or waiting for its reply.
    int busySessions() const { return m_busySessions; }

signals:
    void accepted(const QString& id);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // Keeps the message on a worker thread; `done` gets the reply on this thread.
    void keep(const SmtpEnvelope& envelope, const QByteArray& data, std::function<void(const SmtpReply&)> done);

    Spool& m_spool;
    ServerLimits m_limits;
    // Keeping a mail waits for the disk only: its own threads, never behind the
    // conversions of the delivery.
    QThreadPool m_keepers;
    QSslCertificate m_certificate;
    QSslKey m_key;
    // maxConnections in all; other users of the machine share a small part of it, so
    // their idle connections never keep this user's mail out.
    ConnectionBudget m_budget;
    std::atomic<int> m_busySessions{0};
};

// A self-signed certificate for "localhost" made in memory (EC P-256); none when
// OpenSSL cannot make one.
bool makeTlsIdentity(QSslCertificate* certificate, QSslKey* key);

} // namespace zenk::mailserver

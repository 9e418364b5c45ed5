#include "Delivery.h"

#include "api/ApiSecret.h"
#include "platform/ListenerOwner.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>


#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::mailserver {

namespace {

void logLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Makes everything written to the file systems of the attachment storage and of the
// application's store (in the base folder) durable: the attachments and the store rows of
// the mails the application stored, which it commits without a sync of its own, in one
// sync for all of them.
bool syncStorage(const QString& folder, const QString& baseDir)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat storage {};
    bool ok = ::fstat(fd, &storage) == 0 && ::syncfs(fd) == 0;
    ::close(fd);
    if (!ok) return false;
    const int base = ::open(QFile::encodeName(baseDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return false;
    struct stat st {};
    ok = ::fstat(base, &st) == 0 && (st.st_dev == storage.st_dev || ::syncfs(base) == 0);
    ::close(base);
    return ok;
}

} // namespace

Delivery::Delivery(Spool& spool, QString storageFolder, quint16 apiPort, QString baseDir, QObject* parent)
    : QObject(parent), m_spool(spool), m_storage(std::move(storageFolder)), m_port(apiPort), m_baseDir(std::move(baseDir))
{
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &Delivery::connectSocket);
    m_releaseTimer.setSingleShot(true);
    connect(&m_releaseTimer, &QTimer::timeout, this, &Delivery::releaseStored);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(answerTimeoutMs);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        logLine(QStringLiteral("No answer from the application; sending again"));
        m_socket.abort();
    });
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_connected = true;
        m_lastError.clear();
        m_backoffMs = 250;
        sendMore();
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        m_connected = false;
        m_answerTimer.stop();
        requeueInFlight();
        scheduleReconnect();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &Delivery::handleAnswer);
    // Said once per kind of failure, not at every retry.
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] {
        const QString error = m_socket.errorString();
        if (error == m_lastError) return;
        m_lastError = error;
        logLine(QStringLiteral("Cannot deliver to the application yet (%1); mails are kept and sent when it answers").arg(error));
    });
}

// The socket is the first member, so it is destroyed last and says it is disconnected
// after the timers and queues its handlers use are gone: it must not reach them.
Delivery::~Delivery()
{
    disconnect(&m_socket, nullptr, this, nullptr);
}

void Delivery::start()
{
    for (const QString& id : m_spool.pending()) {
        if (!m_pending.contains(id)) m_pending.append(id);
    }
    if (!m_pending.isEmpty()) logLine(QStringLiteral("%1 kept mails to deliver").arg(m_pending.size()));
    connectSocket();
}

void Delivery::enqueue(const QString& id)
{
    m_pending.append(id);
    sendMore();
}

void Delivery::connectSocket()
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState) return;
    // The secret and the mails go only to a socket of this user: another user may hold
    // the port while the application is away. The mails stay in the spool meanwhile.
    if (const auto own = verifyOwnListener(QStringLiteral("127.0.0.1"), m_port); !own) {
        if (own.error() != m_lastError) {
            m_lastError = own.error();
            logLine(QStringLiteral("Not delivering to port %1 yet (%2); mails are kept and sent when Zenk answers there")
                        .arg(m_port)
                        .arg(own.error()));
        }
        scheduleReconnect();
        return;
    }
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port)));
    // Read at every attempt: the application makes the file when it first starts.
    if (const auto secret = apisecret::read(m_baseDir)) {
        request.setRawHeader(apisecret::headerName, *secret);
    } else if (secret.error() != m_lastSecretError) {
        m_lastSecretError = secret.error();
        logLine(QStringLiteral("No API secret to deliver mails with yet: ") + secret.error());
    }
    m_socket.open(request);
}

void Delivery::scheduleReconnect()
{
    if (m_reconnect.isActive()) return;
    m_reconnect.start(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, 5000);
}

void Delivery::requeueInFlight()
{
    // Unanswered mails go first again, in their order.
    m_pending = m_inFlight + m_pending;
    m_inFlight.clear();
}

void Delivery::sendMore()
{
    if (!m_connected) return;
    while (!m_pending.isEmpty() && m_inFlight.size() < window) {
        const QString id = m_pending.takeFirst();
        m_inFlight.append(id);
        // Parsing and writing the attachments run on a worker; the frame goes out here.
        QPointer<Delivery> self(this);
        QThreadPool::globalInstance()->start([self, spool = &m_spool, storage = m_storage, id] {
            const auto message = spool->load(id);
            std::expected<CDMailModel, QString> mail = message ? convertMessage(*message, storage)
                                                               : std::expected<CDMailModel, QString>(std::unexpected(message.error()));
            const bool unreadable = !message;
            QMetaObject::invokeMethod(self, [self, id, mail = std::move(mail), unreadable] {
                if (self) self->converted(id, mail, unreadable);
            }, Qt::QueuedConnection);
        });
    }
}

void Delivery::converted(const QString& id, const std::expected<CDMailModel, QString>& mail, bool unreadable)
{
    // Requeued by a lost connection meanwhile: it is converted again when its turn comes.
    if (!m_inFlight.contains(id) || !m_connected) return;
    if (!mail) {
        m_inFlight.removeOne(id);
        if (unreadable) {
            logLine(QStringLiteral("Cannot read kept mail %1: %2").arg(id, mail.error()));
            m_spool.reject(id, mail.error());
        } else {
            // A full disk, for instance: keep the mail and try again later.
            logLine(QStringLiteral("Cannot store the attachments of mail %1: %2").arg(id, mail.error()));
            m_pending.prepend(id);
            QTimer::singleShot(2000, this, &Delivery::sendMore);
            return;
        }
        sendMore();
        return;
    }
    const QJsonObject frame{{QStringLiteral("type"), QStringLiteral("mail")},
                            {QStringLiteral("data"), QString::fromUtf8(QJsonDocument(mail->toJson()).toJson(QJsonDocument::Compact))}};
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    if (!m_answerTimer.isActive()) m_answerTimer.start();
}

void Delivery::handleAnswer(const QString& text)
{
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("mailStored") && type != QLatin1String("mailRejected")) return;  // page broadcasts
    const QString id = QString(o.value(QStringLiteral("id")).toString()).remove(QStringLiteral("id_"));
    if (!m_inFlight.removeOne(id)) return;
    if (type == QLatin1String("mailStored")) {
        m_stored.append(id);
        if (!m_releasing && !m_releaseTimer.isActive()) m_releaseTimer.start(releaseDelayMs);
        emit delivered(id);
    } else {
        const QString error = o.value(QStringLiteral("error")).toString();
        logLine(QStringLiteral("The application refused mail %1: %2").arg(id, error));
        m_spool.reject(id, error);
    }
    m_answerTimer.stop();
    sendMore();
    if (!m_inFlight.isEmpty()) m_answerTimer.start();
}

void Delivery::releaseStored()
{
    // The attachments were written without a sync: the messages leave the spool only
    // once they are durable, so a crash of the system before converts them again.
    if (m_stored.isEmpty() || m_releasing) return;
    m_releasing = true;
    QStringList ids;
    ids.swap(m_stored);
    QPointer<Delivery> self(this);
    QThreadPool::globalInstance()->start([self, spool = &m_spool, storage = m_storage, base = m_baseDir, ids] {
        const bool synced = syncStorage(storage, base);
        if (synced) {
            for (const QString& id : ids) spool->remove(id);
        }
        QMetaObject::invokeMethod(self, [self, ids, synced] {
            if (!self) return;
            self->m_releasing = false;
            if (!synced) {
                logLine(QStringLiteral("Cannot sync the attachment storage; the stored mails stay in the spool for now"));
                self->m_stored = ids + self->m_stored;
                self->m_releaseTimer.start(2000);
                return;
            }
            if (!self->m_stored.isEmpty()) self->m_releaseTimer.start(releaseDelayMs);
        }, Qt::QueuedConnection);
    });
}

} // namespace zenk::mailserver

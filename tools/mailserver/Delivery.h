#pragma once

#include "Spool.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>

namespace zenk::mailserver {

// Hands kept messages to the application as "mail" messages on its "/ws" socket and
// removes each from the spool once the application answers that it stored it and its
// attachments and the store (which the application commits without a sync) are synced. A lost connection, a missing answer or an application that
// is not running only delays the delivery: unanswered messages are sent again on the
// next connection.
//
// The socket presents the per-user API secret of the base folder `baseDir`, read at
// every connection attempt; only a client that has it may deliver mails.
class Delivery : public QObject {
    Q_OBJECT
public:
    Delivery(Spool& spool, QString storageFolder, quint16 apiPort, QString baseDir, QObject* parent = nullptr);
    ~Delivery() override;

    // Starts connecting and queues every message already in the spool.
    void start();
    void enqueue(const QString& id);

    int inFlight() const { return int(m_inFlight.size()); }
    int waiting() const { return int(m_pending.size()); }

    static constexpr int window = 64;           // unanswered mails on the socket at once
    static constexpr int answerTimeoutMs = 30000;
    // The stored mails leave the spool together at most this often: each time takes a
    // sync of the storage's file system.
    static constexpr int releaseDelayMs = 250;

signals:
    void delivered(const QString& id);

private:
    void connectSocket();
    void scheduleReconnect();
    void sendMore();
    void handleAnswer(const QString& text);
    void requeueInFlight();
    void converted(const QString& id, const std::expected<CDMailModel, QString>& mail, bool unreadable);
    // Syncs the attachment storage on a worker, then removes the stored mails from the
    // spool: one sync for every mail the application answered for meanwhile.
    void releaseStored();

    Spool& m_spool;
    QString m_storage;
    quint16 m_port;
    QString m_baseDir;
    QString m_lastSecretError;
    QWebSocket m_socket;
    QTimer m_reconnect;
    QTimer m_answerTimer;
    QTimer m_releaseTimer;
    QStringList m_pending;
    QStringList m_inFlight;
    QStringList m_stored;        // stored by the application, still in the spool
    bool m_releasing = false;
    int m_backoffMs = 250;
    QString m_lastError;
    bool m_connected = false;
};

} // namespace zenk::mailserver

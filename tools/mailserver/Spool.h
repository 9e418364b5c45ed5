#pragma once

#include "MimeConverter.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <expected>
#include <mutex>
#include <thread>
#include <vector>

namespace zenk::mailserver {

// Messages acknowledged to an SMTP client and not yet acknowledged by the application,
// in "<storage>/.spool". A message is on disk and synced before the client hears 250,
// and goes once the application has stored the mail. A restart delivers whatever is
// left.
//
// The messages are appended to a log ("<id of its first message>.eml"; per message a
// JSON line with the envelope and the size, then the message). Messages kept at the
// same time share one append and one sync: while one group is being written and synced
// the messages that arrive meanwhile queue up and become the next group. A log goes
// when all its messages have; each catcher appends to logs of its own, so what a killed
// one was writing, never acknowledged, is only ever at the end of its last log, where
// reading stops.
class Spool {
public:
    // Makes the folder (the user's alone), removes the temporary files a killed catcher
    // left there (removeLeftovers) and reads the kept messages.
    explicit Spool(QString folder);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    QString folder() const { return m_folder; }
    // A new id: time-ordered hex, never a path component other than itself.
    static QString newId();
    static bool isValidId(const QString& id);

    // Returns once the message is on disk and synced, in a group with the messages
    // other threads keep meanwhile.
    std::expected<void, QString> keep(const ReceivedMessage& message);
    // How many senders are in the middle of a message or wait for its reply: a group
    // waits until that many messages are in it, up to gatherLimit.
    void setBusySenders(std::function<int()> count);
    static constexpr std::chrono::microseconds gatherLimit{2000};
    // The message as kept. The first load of a message kept by this spool takes it from
    // memory (up to freshLimit bytes of them wait there); any other reads its log.
    std::expected<ReceivedMessage, QString> load(const QString& id);
    static constexpr qint64 freshLimit = 16 * 1024 * 1024;
    // Ids of the kept messages, oldest first.
    QStringList pending() const;
    void remove(const QString& id);
    // Moves a message the application refused aside ("rejected/<id>.eml"), with the
    // reason ("rejected/<id>.txt").
    void reject(const QString& id, const QString& reason);
    // Removes the spool's own temporary files ("<id>.tmp") last changed before
    // `startedAt`: what a killed catcher was writing, never acknowledged to its client.
    // Returns how many went.
    int removeLeftovers(const QDateTime& startedAt);

    // The bytes of one record, as a log holds it.
    static QByteArray record(const ReceivedMessage& message);
    struct Record {
        ReceivedMessage message;
        qint64 offset = 0;
        qint64 length = 0;
    };
    // The whole records at the start of `bytes`, in order; an error when there is none.
    static std::expected<QList<Record>, QString> parseRecords(const QByteArray& bytes);

    // A log longer than this gets no more messages: it goes once its own have.
    static constexpr qint64 logLimit = 8 * 1024 * 1024;
    // The size of a log readied ahead. A group that does not fit in what is left of the
    // current one goes into the next readied log, or is appended when none is ready.
    static constexpr qint64 readiedSize = 4 * 1024 * 1024;
    // Whether the next log is readied ahead (for tests of the append path).
    void setReadyAhead(bool on);
    // Waits until a readied log waits for the next group; false when readying failed or
    // is off (for tests).
    bool waitForReadiedLog();

    // What keeping has cost so far: messages kept (each one acknowledged to its client),
    // the groups they were written in, and every sync of a log or of the folder (those of
    // logs readied ahead included). Concurrent senders share a group's sync.
    struct Counts {
        qint64 kept = 0;
        qint64 groups = 0;
        qint64 syncs = 0;
    };
    Counts counts() const;

private:
    struct Waiter {
        const ReceivedMessage* message = nullptr;
        bool done = false;
        QString error;
    };
    struct Place {
        QString log;
        qint64 offset = 0;
        qint64 length = -1;   // -1: the whole file (one that cannot be read)
    };

    QString pathOf(const QString& logId) const;
    QString temporaryPathOf(const QString& logId) const;
    void writeGroup(std::vector<Waiter*>& group, std::unique_lock<std::mutex>& lock);
    // Drops the message; its log goes when it was the last of it. Needs m_lock.
    void forgetLocked(const QString& id);
    void closeLogLocked();
    void scan();
    // Asks the background thread for a readied log when none is ready. Needs m_lock.
    void wantReadiedLocked();
    void readyLogs();
    // Makes "<id>.tmp" of readiedSize zeros, synced; its descriptor, or -1.
    int makeReadiedLog(const QString& id) const;

    QString m_folder;
    mutable std::mutex m_lock;
    std::condition_variable m_written;
    std::condition_variable m_arrived;
    std::function<int()> m_busySenders;
    std::vector<Waiter*> m_waiting;   // messages for the next group
    bool m_writing = false;           // a group is being written and synced
    int m_logFd = -1;                 // the log this catcher appends to, if any
    QString m_log;
    qint64 m_logSize = 0;
    qint64 m_logZeros = 0;            // the end of the readied zeros of the current log, if any
    qint64 m_kept = 0;                // under m_lock
    qint64 m_groups = 0;              // under m_lock
    mutable std::atomic<qint64> m_syncs{0};

    // The next log, readied by m_readier.
    struct Readied {
        int fd = -1;
        QString id;
    };
    Readied m_readied;
    bool m_readyAhead = true;
    bool m_readyWanted = false;
    bool m_readying = false;
    bool m_readyFailed = false;
    bool m_stopping = false;
    std::condition_variable m_readyChanged;
    std::thread m_readier;
    QHash<QString, Place> m_placeOf;  // every kept message
    QHash<QString, int> m_left;       // log id -> its messages not yet delivered
    QHash<QString, ReceivedMessage> m_fresh;   // kept and not loaded yet
    qint64 m_freshBytes = 0;
};

} // namespace zenk::mailserver

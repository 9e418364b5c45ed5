#pragma once

#include "capture/mail/MailRecords.h"
#include "platform/SerialQueue.h"
#include "platform/UnreadableFile.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>

namespace zenk {

// The store of caught mails and dump records ("ZenkCoreData"): SQLite through QtSql
// in WAL mode, one table per entity (CDMail, CDMailAddress, CDMailAttachment,
// CDMailHeader, CDDump, CDSite) and a schema-version table. Headers, addresses and
// attachments go with their mail (ON DELETE CASCADE).
//
// Every access runs on the store's own serial queue, where its connection lives, so
// the mail intake, the command-line routes and the mail window are serialised. One
// object per database file and process (open()), so every reader sees the `changed`
// signal of every writer.
class MailStore : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = 4;

    explicit MailStore(QString databasePath, QObject* parent = nullptr);
    ~MailStore() override;

    // The one store of this database file in this process, created on first use.
    static std::shared_ptr<MailStore> open(const QString& databasePath);

    QString databasePath() const { return m_path; }
    // Opens the database and brings its schema up to date; the error text otherwise.
    // The first opening checks the file first (PRAGMA quick_check): a damaged store is
    // moved aside with its -wal and -shm as "<name>.unreadable-<date>", a new store is
    // made, what SQLite can still read of the damaged one is carried over, and the
    // damage, the copy and the number of mails carried over are reported
    // (platform/UnreadableFile).
    std::expected<void, QString> ensureReady();

    // Inserts the mail with its relatives; returns the stored row (with its pk). A mail
    // whose messageId came from the sender and whose id is already stored is not
    // inserted twice: the stored row is returned and `alreadyStored` set, so a
    // delivery repeated after a crash does not duplicate the mail.
    std::expected<StoredMail, QString> insert(const StoredMail& mail, bool* alreadyStored = nullptr);

    // Queues the mail for the store's next commit and returns at once; `done` runs on
    // the store's thread when that commit has ended, with the stored row or the error
    // and whether the mail was stored before (as insert() tells). Mails queued while a
    // commit runs share the next one: one transaction. A mail that cannot be inserted
    // fails alone. The commit survives a crash of the process, not one of the system:
    // the log is synced later (by the store's next synced write or checkpoint, or by a
    // sync of its file system), so the caller keeps its own copy of each mail until it
    // has synced the file system the store is on.
    using InsertDone = std::function<void(const std::expected<StoredMail, QString>& stored, bool alreadyStored)>;
    void insertQueued(StoredMail mail, InsertDone done);
    // Returns once every mail queued so far is committed and its `done` has run.
    void waitForQueued();

    enum class Selection { all, byId, byMailbox, exactMailbox, byPk };
    // Whether a read carries the mails' text, HTML and raw source: a list needs only
    // the columns it shows, and a large store's bodies are most of its size.
    enum class Bodies { with, without };
    // Mails sorted by date descending (mails without a date last), then subject, then
    // the newest stored first: one order, so that pages of it (`offset`, `limit`) join
    // without gaps. byMailbox compares without case, exactMailbox exactly.
    QList<StoredMail> fetch(Selection selection = Selection::all, const QString& value = {}, int limit = -1);
    // Whether `a` comes before `b` in that order, as the store sorts them (texts by their
    // UTF-8 bytes, a mail without a subject before any subject).
    static bool comesBefore(const StoredMail& a, const StoredMail& b);
    // The same, with the error when the store cannot be read.
    std::expected<QList<StoredMail>, QString> read(Selection selection = Selection::all, const QString& value = {},
                                                   int limit = -1, int offset = 0, Bodies bodies = Bodies::with);
    // How many mails the selection holds.
    std::expected<qint64, QString> count(Selection selection = Selection::all, const QString& value = {});

    // One mailbox as the store holds it: its stored name (none for mails stored
    // without one), its number of mails and its newest date.
    struct Mailbox {
        std::optional<QString> name;
        qint64 count = 0;
        std::optional<QDateTime> latest;
        bool operator==(const Mailbox&) const = default;
    };
    std::expected<QList<Mailbox>, QString> mailboxes();

    // Runs `job` on the store's queue and returns at once: a caller that must not wait
    // for SQLite (the GUI thread) reads there through the methods above, which run in
    // place on that queue, and posts the result back.
    void async(std::function<void()> job);

    // What this store has read so far: the reads run (reads, counts, mailbox lists) and
    // the mails read with their bodies. A reader that must stay cheap checks against it.
    struct ReadCounts {
        quint64 reads = 0;
        quint64 mailsWithBodies = 0;
    };
    ReadCounts readCounts() const { return {m_reads.load(), m_mailsWithBodies.load()}; }
    // Deletes the selected mails and their attachment rows (addresses and headers go
    // with them); `beforeDelete` runs per mail first. Returns the count, 0 after a
    // failed commit, with the error.
    std::expected<int, QString> remove(Selection selection, const QString& value,
                                       const std::function<void(const StoredMail&)>& beforeDelete);
    // Every stored dump record (CDDump), newest first, as maps of its attributes
    // ("content", "date", "dump_id", "location", "request_id", "site_name", "site_path").
    // Nothing in the application writes them; older stores may hold some.
    std::expected<QVariantList, QString> dumpRecords();
    // Deletes every row of one entity table ("CDDump", "CDSite", "CDMail", ...).
    std::expected<int, QString> deleteAll(const QString& entityName);

signals:
    // After every committed insert or delete; emitted on the store's queue thread.
    void changed();

private:
    struct QueuedInsert {
        StoredMail mail;
        InsertDone done;
    };

    void perform(const std::function<void(QSqlDatabase&)>& work);
    // One counted read on the store's connection: `work`'s result, or why the store
    // could not be opened.
    template <typename T>
    std::expected<T, QString> readWith(const std::function<std::expected<T, QString>(QSqlDatabase&)>& work);
    // Inserts the mail inside the caller's transaction, unless its id is stored already.
    std::expected<StoredMail, QString> insertInTransaction(QSqlDatabase& db, const StoredMail& mail, bool* alreadyStored);
    void commitQueued();
    bool ensureOpen(QSqlDatabase& db, QString* error);
    bool migrate(QSqlDatabase& db, QString* error);
    void setAsideIfDamaged();
    // Carries over into the new store (`db`, or none when it could not be made) and
    // reports the repair.
    void finishRepair(QSqlDatabase* db, const QString& openError);

    // The statements of insertInTransaction, on the store's connection.
    struct InsertStatements {
        explicit InsertStatements(const QSqlDatabase& db) : existing(db), mail(db), header(db), address(db), attachment(db) {}
        QSqlQuery existing, mail, header, address, attachment;
    };

    QString m_path;
    QString m_connection;
    std::unique_ptr<InsertStatements> m_statements;
    QString m_synchronousLevel;   // the connection's own "PRAGMA synchronous", once read
    QString m_openError;
    SerialQueue m_queue;
    bool m_ready = false;
    bool m_checked = false;
    std::mutex m_queuedLock;
    std::vector<QueuedInsert> m_queued;
    bool m_commitScheduled = false;
    std::optional<UnreadableFile> m_repair;  // a damaged store set aside, until carried over
    std::atomic<quint64> m_reads{0};
    std::atomic<quint64> m_mailsWithBodies{0};
};

} // namespace zenk

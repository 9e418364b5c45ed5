#pragma once

#include "capture/mail/MailRecords.h"
#include "platform/SerialQueue.h"
#include "platform/UnreadableFile.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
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
    static constexpr int schemaVersion = 3;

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

    enum class Selection { all, byId, byMailbox, exactMailbox, byPk };
    // Mails sorted by date descending (mails without a date last), then subject.
    // byMailbox compares without case, exactMailbox exactly.
    QList<StoredMail> fetch(Selection selection = Selection::all, const QString& value = {}, int limit = -1);
    // The same, with the error when the store cannot be read.
    std::expected<QList<StoredMail>, QString> read(Selection selection = Selection::all, const QString& value = {},
                                                   int limit = -1);
    // Deletes the selected mails and their attachment rows (addresses and headers go
    // with them); `beforeDelete` runs per mail first. Returns the count, 0 after a
    // failed commit, with the error.
    std::expected<int, QString> remove(Selection selection, const QString& value,
                                       const std::function<void(const StoredMail&)>& beforeDelete);
    // Deletes every row of one entity table ("CDDump", "CDSite", "CDMail", ...).
    std::expected<int, QString> deleteAll(const QString& entityName);

signals:
    // After every committed insert or delete; emitted on the store's queue thread.
    void changed();

private:
    void perform(const std::function<void(QSqlDatabase&)>& work);
    bool ensureOpen(QSqlDatabase& db, QString* error);
    bool migrate(QSqlDatabase& db, QString* error);
    void setAsideIfDamaged();
    // Carries over into the new store (`db`, or none when it could not be made) and
    // reports the repair.
    void finishRepair(QSqlDatabase* db, const QString& openError);

    QString m_path;
    QString m_connection;
    QString m_openError;
    SerialQueue m_queue;
    bool m_ready = false;
    bool m_checked = false;
    std::optional<UnreadableFile> m_repair;  // a damaged store set aside, until carried over
};

} // namespace zenk

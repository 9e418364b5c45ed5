/*
 * Keeps caught mails with their addresses, headers and attachments in an SQLite database that is
 * opened on first use. Database work runs as jobs on one queue, and perform() gives each job an
 * open connection or, when opening failed, an invalid one that the job must test for. Opening also
 * sets a damaged file aside and brings the tables up to the current schema. Mails enter singly or
 * in groups that share a transaction, through the same insertion step. Inserts and deletions that
 * succeed are announced with changed() after their job.
 */
#include "capture/mail/MailStore.h"

#include "capture/mail/MailStoreRepair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

QVariant opt(const std::optional<QString>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> optFrom(const QVariant& v)
{
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

// Leaves `path` without access for group and others when it is a file of this user
// (never through a link); with `create`, a missing file is made empty with mode 0600.
void keepToOwner(const QByteArray& path, bool create)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting when
    // the path is a named pipe. The mode 0600 applies only to a file made by this call; an
    // existing one is handled below.
    const int fd = ::open(path.constData(), (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    // Checks and change go through the descriptor, so they concern the same file even if the path
    // is replaced meanwhile. The mask clears the bits of group and others: 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
}

// The store holds the user's mails. SQLite makes its -wal and -shm files with the mode
// of the database file, so a private database keeps them private too; files of an
// earlier, laxer version are tightened before the store is opened.
void keepStoreToOwner(const QString& databasePath)
{
    const QByteArray path = QFile::encodeName(databasePath);
    // Made here, empty, so that SQLite finds a file with mode 0600 instead of making one under the
    // process's umask; it takes an empty file for a new database. The side files are only
    // tightened, not made.
    keepToOwner(path, true);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) keepToOwner(path + suffix, false);
}

// migrate() runs the first entry alone to learn the version, so the version table must stay first.
// IF NOT EXISTS leaves an existing table as it is, so a new column needs its own step in
// migrate(), as content_id has. The two order indexes must follow the ORDER BY in read() to be of
// use to it.
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS zenk_schema (name TEXT PRIMARY KEY, version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS CDMail (pk INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, messageId TEXT, mailbox TEXT,"
    " subject TEXT, date REAL, date_formatted TEXT, text TEXT, html TEXT, textAsHtml TEXT, raw TEXT)",
    "CREATE INDEX IF NOT EXISTS CDMail_id ON CDMail(id)",
    "CREATE INDEX IF NOT EXISTS CDMail_date ON CDMail(date)",
    // The list's order, whole and per mailbox, so that a page of it is read from the
    // index instead of sorting every mail.
    "CREATE INDEX IF NOT EXISTS CDMail_order ON CDMail((date IS NULL), date DESC, subject, pk DESC)",
    "CREATE INDEX IF NOT EXISTS CDMail_mailbox_order ON CDMail(mailbox, (date IS NULL), date DESC, subject, pk DESC)",
    "CREATE TABLE IF NOT EXISTS CDMailAddress (pk INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, address TEXT, name TEXT, type TEXT)",
    "CREATE INDEX IF NOT EXISTS CDMailAddress_mail ON CDMailAddress(mail)",
    "CREATE TABLE IF NOT EXISTS CDMailHeader (pk INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, key TEXT, line TEXT)",
    "CREATE INDEX IF NOT EXISTS CDMailHeader_mail ON CDMailHeader(mail)",
    "CREATE TABLE IF NOT EXISTS CDMailAttachment (pk INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, filename TEXT, content_type TEXT,"
    " stored_filename TEXT, size TEXT, content_id TEXT)",
    "CREATE INDEX IF NOT EXISTS CDMailAttachment_mail ON CDMailAttachment(mail)",
    "CREATE TABLE IF NOT EXISTS CDSite (pk INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT,"
    " dumps INTEGER REFERENCES CDDump(pk) ON DELETE SET NULL)",
    "CREATE TABLE IF NOT EXISTS CDDump (pk INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT, date REAL, dump_id TEXT,"
    " location TEXT, request_id TEXT, site_name TEXT, site_path TEXT,"
    " site INTEGER REFERENCES CDSite(pk) ON DELETE SET NULL)",
};

// The names deleteAll() accepts. They go into the SQL text as they stand, so each must be the
// exact name of a table above.
const QStringList kEntities = {QStringLiteral("CDMail"), QStringLiteral("CDMailAddress"),
                               QStringLiteral("CDMailAttachment"), QStringLiteral("CDMailHeader"),
                               QStringLiteral("CDDump"), QStringLiteral("CDSite")};

} // namespace

// Nothing is opened here; the first job does that. Qt keeps connections by name for the whole
// process, so the random part keeps two stores from sharing one.
MailStore::MailStore(QString databasePath, QObject* parent)
    : QObject(parent),
      m_path(std::move(databasePath)),
      m_connection(QStringLiteral("zenk-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_queue(QStringLiteral("zenk.mail-store"))
{
}

MailStore::~MailStore()
{
    m_queue.sync([this] {
        m_statements.reset();
        {
            // The inner block ends the life of this handle before removeDatabase(), which must not
            // run while a QSqlDatabase or a query still uses the connection; the prepared
            // statements went first for the same reason. The false keeps the lookup from opening a
            // closed store.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isValid()) db.close();
        }
        if (QSqlDatabase::contains(m_connection)) QSqlDatabase::removeDatabase(m_connection);
    });
}

std::shared_ptr<MailStore> MailStore::open(const QString& databasePath)
{
    // One live store per absolute path. The weak pointers do not keep a store alive: when the last
    // owner lets go, the next call makes a new one. The lock covers lookup and creation together,
    // so two threads asking for the same path get the same store. Symbolic links are not resolved.
    static std::mutex lock;
    static std::map<QString, std::weak_ptr<MailStore>> stores;
    const QString key = QFileInfo(databasePath).absoluteFilePath();
    std::lock_guard guard(lock);
    if (auto existing = stores[key].lock()) return existing;
    auto store = std::make_shared<MailStore>(key);
    stores[key] = store;
    return store;
}

// Version 0 stands for a store without a version row, version 1 gets its attachment table rebuilt
// and version 2 gains a column; each goes straight to the current schema. SQLite rolls back table
// changes too, so a failed step leaves the older schema in place.
bool MailStore::migrate(QSqlDatabase& db, QString* error)
{
    QSqlQuery q(db);
    auto run = [&](const QString& sql) {
        if (q.exec(sql)) return true;
        *error = q.lastError().text();
        return false;
    };
    if (!run(QString::fromLatin1(kTables[0]))) return false;
    int version = 0;
    if (q.exec(QStringLiteral("SELECT version FROM zenk_schema WHERE name = 'mail'")) && q.next()) version = q.value(0).toInt();
    if (version > schemaVersion) {
        *error = QStringLiteral("the store was written by a newer version (schema %1)").arg(version);
        return false;
    }
    if (version == schemaVersion) return true;
    db.transaction();
    if (version == 1) {
        // The first schema left attachments behind (ON DELETE SET NULL): rebuild the
        // table with the cascade and drop the orphans.
        if (!run(QStringLiteral("ALTER TABLE CDMailAttachment RENAME TO CDMailAttachment_v1"))) return db.rollback(), false;
    }
    // For version 1 the rename above has freed the name, so this makes a new attachment table that
    // already has the cascade and content_id. That is why only version 2 needs the ALTER below.
    for (const char* statement : kTables) {
        if (!run(QString::fromLatin1(statement))) return db.rollback(), false;
    }
    if (version == 1) {
        if (!run(QStringLiteral("INSERT INTO CDMailAttachment(pk, mail, filename, content_type, stored_filename, size)"
                                " SELECT pk, mail, filename, content_type, stored_filename, size FROM CDMailAttachment_v1"
                                " WHERE mail IS NOT NULL"))
            || !run(QStringLiteral("DROP TABLE CDMailAttachment_v1")))
            return db.rollback(), false;
    }
    // The second schema had no Content-IDs: its mails show their inline images as
    // attachments only.
    if (version == 2 && !run(QStringLiteral("ALTER TABLE CDMailAttachment ADD COLUMN content_id TEXT")))
        return db.rollback(), false;
    // Written in the same transaction as the tables, so that number and tables change together or
    // not at all.
    if (!run(QStringLiteral("INSERT OR REPLACE INTO zenk_schema(name, version) VALUES ('mail', %1)").arg(schemaVersion)))
        return db.rollback(), false;
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

// Has to run before the connection opens the file, as the file may be moved away. When it was
// moved, m_repair stays set for finishRepair() to take up.
void MailStore::setAsideIfDamaged()
{
    const QString damage = mailstorerepair::damageOf(m_path);
    if (damage.isEmpty())
        return;
    m_repair = UnreadableFile{m_path, {}, damage, {}, {}};
    // The log and the shared memory index go with the file: the log may hold the newest
    // mails, and the copy is only readable with it beside it.
    const auto kept = keepUnreadableFile(m_path, KeepUnreadable::move,
                                         {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")});
    if (kept) {
        m_repair->copyPath = kept->copyPath;
        return;
    }
    // Left where it is, the store opens as it did, with its errors.
    m_repair->keepError = kept.error();
    // The file could not be moved, so no new store will follow: the report goes out now, and
    // clearing m_repair leaves finishRepair() with nothing to do.
    m_repair->reset = QStringLiteral("The mail store is used as it is and may fail to show or keep mails.");
    reportUnreadableFile(*m_repair);
    m_repair.reset();
}

// Sends the one report on a damaged file that was set aside; taking it out of m_repair keeps a
// later attempt to open from reporting again. A null db means that the new store could not be
// opened or migrated.
void MailStore::finishRepair(QSqlDatabase* db, const QString& openError)
{
    if (!m_repair)
        return;
    UnreadableFile report = *std::exchange(m_repair, std::nullopt);
    if (!db) {
        report.reset = QStringLiteral("No new mail store could be made (%1), so no mail is kept.").arg(openError);
    } else {
        const auto carried = mailstorerepair::carryOver(report.copyPath, *db);
        if (carried.mails == 0)
            report.reset = QStringLiteral("A new mail store was made; no mail could be read from the damaged one.");
        else
            report.reset = QStringLiteral("A new mail store was made; %1 carried over from the damaged one "
                                          "(all that could still be read).")
                               .arg(carried.mails == 1 ? QStringLiteral("1 mail was")
                                                       : QStringLiteral("%1 mails were").arg(carried.mails));
    }
    reportUnreadableFile(report);
}

// Must run on the queue. A failure leaves m_ready unset, so the next job tries again, but the
// damage check is made only once per store object. The order matters: the damaged file goes first,
// then the new one is made private, then SQLite opens it.
bool MailStore::ensureOpen(QSqlDatabase& db, QString* error)
{
    if (m_ready) {
        db = QSqlDatabase::database(m_connection);
        return true;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (!m_checked) {
        m_checked = true;
        setAsideIfDamaged();
    }
    keepStoreToOwner(m_path);
    // An earlier failed attempt leaves the connection registered; it is used again, since adding
    // the same name a second time would replace it.
    if (!QSqlDatabase::contains(m_connection)) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_path);
    } else {
        db = QSqlDatabase::database(m_connection, false);
    }
    if (!db.isOpen() && !db.open()) {
        *error = db.lastError().text();
        finishRepair(nullptr, *error);
        return false;
    }
    // foreign_keys is set per connection; without it ON DELETE CASCADE does nothing, and deleted
    // mails leave their addresses and headers behind. With busy_timeout a statement waits up to
    // five seconds for another connection's lock.
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    q.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    if (!migrate(db, error)) {
        finishRepair(nullptr, *error);
        return false;
    }
    finishRepair(&db, {});
    m_ready = true;
    return true;
}

std::expected<void, QString> MailStore::ensureReady()
{
    QString error;
    bool ok = false;
    m_queue.sync([&] {
        QSqlDatabase db;
        ok = ensureOpen(db, &error);
    });
    if (!ok) return std::unexpected(error);
    return {};
}

// Calls work exactly once and returns after it has run, so callers can capture their locals by
// reference. If opening fails, the reason is in m_openError before work is called. commitQueued()
// calls this from a job of the same queue, so m_queue.sync() has to allow nested calls.
void MailStore::perform(const std::function<void(QSqlDatabase&)>& work)
{
    m_queue.sync([&] {
        QSqlDatabase db;
        QString error;
        if (!ensureOpen(db, &error)) {
            m_openError = error;
            QSqlDatabase invalid;
            work(invalid);
            return;
        }
        work(db);
    });
}

// The caller begins the transaction and undoes it on failure: an error in a header, address or
// attachment leaves the mail's row behind until then. A sender's id that is already in the table
// adds nothing and counts as success, with alreadyStored set.
std::expected<StoredMail, QString> MailStore::insertInTransaction(QSqlDatabase& db, const StoredMail& mail, bool* alreadyStored)
{
    *alreadyStored = false;
    // The sender's own id names the mail; a generated one ("id_" + the generated
    // messageId) is new by construction.
    const bool senderId = mail.id && !mail.id->isEmpty()
                          && !(mail.messageId && *mail.id == QStringLiteral("id_") + *mail.messageId);
    // Prepared once per connection: a mail takes a dozen statements, and preparing them
    // again for every mail cost more than running them.
    if (!m_statements) {
        // Kept in a local until each statement is prepared, so a failure leaves m_statements empty
        // and the next mail tries again.
        auto statements = std::make_unique<InsertStatements>(db);
        const bool prepared =
            statements->existing.prepare(QStringLiteral("SELECT pk FROM CDMail WHERE id = ? LIMIT 1"))
            && statements->mail.prepare(QStringLiteral("INSERT INTO CDMail(id, messageId, mailbox, subject, date,"
                                                       " date_formatted, text, html, textAsHtml, raw)"
                                                       " VALUES (?,?,?,?,?,?,?,?,?,?)"))
            && statements->header.prepare(QStringLiteral("INSERT INTO CDMailHeader(mail, key, line) VALUES (?,?,?)"))
            && statements->address.prepare(
                QStringLiteral("INSERT INTO CDMailAddress(mail, address, name, type) VALUES (?,?,?,?)"))
            && statements->attachment.prepare(QStringLiteral("INSERT INTO CDMailAttachment(mail, filename, content_type,"
                                                             " stored_filename, size, content_id) VALUES (?,?,?,?,?,?)"));
        if (!prepared) return std::unexpected(db.lastError().text());
        m_statements = std::move(statements);
    }
    InsertStatements& s = *m_statements;
    if (senderId) {
        QSqlQuery& existing = s.existing;
        existing.addBindValue(*mail.id);
        const bool found = existing.exec() && existing.next();
        const qint64 pk = found ? existing.value(0).toLongLong() : 0;
        existing.finish();
        if (found) {
            // The caller gets its own mail back with the pk of the earlier row; the stored
            // contents are not read.
            StoredMail stored = mail;
            stored.pk = pk;
            *alreadyStored = true;
            return stored;
        }
    }
    QSqlQuery& q = s.mail;
    q.addBindValue(opt(mail.id));
    q.addBindValue(opt(mail.messageId));
    q.addBindValue(opt(mail.mailbox));
    q.addBindValue(opt(mail.subject));
    // Dates are stored as seconds with the milliseconds as a fraction, so 1700000000250 ms becomes
    // 1700000000.25; storedDate() reverses this.
    q.addBindValue(mail.date ? QVariant(mail.date->toMSecsSinceEpoch() / 1000.0) : QVariant(QMetaType(QMetaType::Double)));
    q.addBindValue(opt(mail.dateFormatted));
    q.addBindValue(opt(mail.text));
    q.addBindValue(opt(mail.html));
    q.addBindValue(opt(mail.textAsHtml));
    q.addBindValue(opt(mail.raw));
    if (!q.exec()) return std::unexpected(q.lastError().text());
    const qint64 pk = q.lastInsertId().toLongLong();
    for (const auto& h : mail.headers) {
        QSqlQuery& r = s.header;
        r.addBindValue(pk); r.addBindValue(h.key); r.addBindValue(h.line);
        if (!r.exec()) return std::unexpected(r.lastError().text());
    }
    for (const auto& a : mail.addresses) {
        QSqlQuery& r = s.address;
        r.addBindValue(pk); r.addBindValue(a.address); r.addBindValue(a.name); r.addBindValue(a.type);
        if (!r.exec()) return std::unexpected(r.lastError().text());
    }
    for (const auto& a : mail.attachments) {
        QSqlQuery& r = s.attachment;
        r.addBindValue(pk); r.addBindValue(a.filename); r.addBindValue(a.contentType);
        r.addBindValue(a.storedFilename); r.addBindValue(a.size); r.addBindValue(a.contentId);
        if (!r.exec()) return std::unexpected(r.lastError().text());
    }
    StoredMail stored = mail;
    stored.pk = pk;
    return stored;
}

// Inserts at once and waits for the commit. A mail that was already stored is a success too, so
// alreadyStored, which may be null, is the way to tell.
std::expected<StoredMail, QString> MailStore::insert(const StoredMail& mail, bool* alreadyStored)
{
    if (alreadyStored) *alreadyStored = false;
    std::expected<StoredMail, QString> result = std::unexpected(QStringLiteral("the mail store could not be opened"));
    bool inserted = false;
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) {
            result = std::unexpected(QStringLiteral("the mail store could not be opened: ") + m_openError);
            return;
        }
        bool known = false;
        db.transaction();
        result = insertInTransaction(db, mail, &known);
        // For a known mail the rollback merely ends a transaction that wrote nothing, and the
        // result stays a success.
        if (!result || known) {
            db.rollback();
            if (known && alreadyStored) *alreadyStored = true;
            return;
        }
        if (!db.commit()) {
            result = std::unexpected(db.lastError().text());
            db.rollback();
            return;
        }
        inserted = true;
    });
    if (inserted) emit changed();
    return result;
}

// Returns without waiting; commitQueued() calls done later. Only a mail that finds
// m_commitScheduled unset starts a job, so ten mails handed over before that job runs share one
// commit.
void MailStore::insertQueued(StoredMail mail, InsertDone done)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_queuedLock);
        m_queued.push_back({std::move(mail), std::move(done)});
        schedule = !m_commitScheduled;
        m_commitScheduled = true;
    }
    if (schedule) m_queue.async([this] { commitQueued(); });
}

void MailStore::waitForQueued()
{
    // The commit job is queued before the mails it takes are handed over, so a job
    // queued now runs after every commit of what was queued so far.
    m_queue.sync([] {});
}

void MailStore::commitQueued()
{
    std::vector<QueuedInsert> group;
    {
        // The mails are taken and the flag cleared under one lock, so a later mail finds the flag
        // unset and starts its own job. Cleared separately, a mail could be left waiting with no
        // job to take it.
        std::lock_guard lock(m_queuedLock);
        group.swap(m_queued);
        m_commitScheduled = false;
    }
    if (group.empty()) return;
    std::vector<std::expected<StoredMail, QString>> results;
    std::vector<char> known(group.size(), 0);
    bool inserted = false;
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) {
            results.assign(group.size(), std::unexpected(QStringLiteral("the mail store could not be opened: ") + m_openError));
            return;
        }
        // The sender keeps each mail until it has synced the file system the store is on
        // (the catcher's spool), so this commit need not sync the log itself: committed,
        // the mails survive a crash of this process, and the sender's copy covers a crash
        // of the system. The connection's own level comes back for every other write.
        QSqlQuery pragma(db);
        if (m_synchronousLevel.isEmpty() && pragma.exec(QStringLiteral("PRAGMA synchronous")) && pragma.next())
            m_synchronousLevel = pragma.value(0).toString();
        pragma.finish();
        // Comes before the transaction, as SQLite does not change this setting inside one; the old
        // level is put back after the commit for the same reason.
        const bool relaxed = !m_synchronousLevel.isEmpty() && pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // One transaction for the whole group; a savepoint per mail so that a mail that
        // cannot be inserted fails alone.
        db.transaction();
        QSqlQuery savepoint(db), rollbackTo(db), release(db);
        savepoint.prepare(QStringLiteral("SAVEPOINT mail"));
        rollbackTo.prepare(QStringLiteral("ROLLBACK TO mail"));
        release.prepare(QStringLiteral("RELEASE mail"));
        for (size_t i = 0; i < group.size(); ++i) {
            if (!savepoint.exec()) {
                results.push_back(std::unexpected(savepoint.lastError().text()));
                continue;
            }
            bool isKnown = false;
            auto stored = insertInTransaction(db, group[i].mail, &isKnown);
            // ROLLBACK TO undoes the mail's rows but leaves the savepoint open, so RELEASE follows
            // in either case. If the second of three mails fails at a header, its CDMail row goes
            // too, and the first and third can still be committed.
            if (!stored) rollbackTo.exec();
            release.exec();
            known[i] = isKnown;
            inserted = inserted || (stored && !isKnown);
            results.push_back(std::move(stored));
        }
        if (!db.commit()) {
            const QString error = db.lastError().text();
            db.rollback();
            results.assign(group.size(), std::unexpected(error));
            inserted = false;
        }
        if (relaxed) pragma.exec(QStringLiteral("PRAGMA synchronous=") + m_synchronousLevel);
    });
    if (inserted) emit changed();
    // Runs after the transaction has ended; each mail has one result at its own index. The known
    // flag is passed on only with a success, because a failed commit replaces the results but
    // leaves the flags.
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i].done) group[i].done(results[i], known[i] != 0 && results[i].has_value());
    }
}

bool MailStore::comesBefore(const StoredMail& a, const StoredMail& b)
{
    // ORDER BY (date IS NULL), date DESC, subject ASC, pk DESC
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    if (a.date && *a.date != *b.date) return *a.date > *b.date;
    if (a.subject.has_value() != b.subject.has_value()) return !a.subject.has_value();
    if (a.subject) {
        // SQLite by default compares text by its bytes, here UTF-8, while QString's own comparison
        // goes by UTF-16 units. The two differ beyond U+FFFF: U+FF5E sorts before U+1F600 here (EF
        // before F0), but after it in UTF-16 (FF5E after D83D).
        const QByteArray sa = a.subject->toUtf8(), sb = b.subject->toUtf8();
        if (sa != sb) return sa < sb;
    }
    return a.pk > b.pk;
}

QList<StoredMail> MailStore::fetch(Selection selection, const QString& value, int limit)
{
    // A failed read looks like an empty result here; read() tells the two apart.
    return read(selection, value, limit).value_or(QList<StoredMail>());
}

namespace {

// The WHERE clause of a selection, with its value bound by the caller.
QString whereOf(MailStore::Selection selection)
{
    // SQLite's built-in lower() folds only ASCII letters: "Inbox" matches "INBOX", but "Ä" does
    // not match "ä". As it wraps the column, byMailbox cannot look up the mailbox index, while
    // exactMailbox can. A NULL mailbox matches neither.
    switch (selection) {
    case MailStore::Selection::all: return {};
    case MailStore::Selection::byId: return QStringLiteral(" WHERE id = ?");
    case MailStore::Selection::byMailbox: return QStringLiteral(" WHERE lower(mailbox) = lower(?)");
    case MailStore::Selection::exactMailbox: return QStringLiteral(" WHERE mailbox = ?");
    case MailStore::Selection::byPk: return QStringLiteral(" WHERE pk = ?");
    }
    return {};
}

// Binds a value exactly when whereOf() has a placeholder, so the two must change together. A byPk
// text that is not a number becomes 0, which no automatic key has.
void bindSelection(QSqlQuery& q, MailStore::Selection selection, const QString& value)
{
    if (selection == MailStore::Selection::byPk) q.addBindValue(value.toLongLong());
    else if (selection != MailStore::Selection::all) q.addBindValue(value);
}

std::optional<QDateTime> storedDate(const QVariant& v)
{
    if (v.isNull()) return std::nullopt;
    // Half a millisecond is added before the cut to a whole number, because the product can fall
    // just short: 122.9999 would be cut to 122 and becomes 123 this way.
    return QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble() * 1000.0 + 0.5), Qt::UTC);
}

} // namespace

template <typename T>
std::expected<T, QString> MailStore::readWith(const std::function<std::expected<T, QString>(QSqlDatabase&)>& work)
{
    std::expected<T, QString> result = std::unexpected(QString());
    ++m_reads;
    perform([&](QSqlDatabase& db) {
        if (db.isOpen()) result = work(db);
        else result = std::unexpected(QStringLiteral("the mail store could not be opened: ") + m_openError);
    });
    return result;
}

std::expected<qint64, QString> MailStore::count(Selection selection, const QString& value)
{
    return readWith<qint64>([&](QSqlDatabase& db) -> std::expected<qint64, QString> {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT count(*) FROM CDMail") + whereOf(selection));
        bindSelection(q, selection, value);
        if (!q.exec() || !q.next()) return std::unexpected(q.lastError().text());
        return q.value(0).toLongLong();
    });
}

std::expected<QList<MailStore::Mailbox>, QString> MailStore::mailboxes()
{
    return readWith<QList<Mailbox>>([](QSqlDatabase& db) -> std::expected<QList<Mailbox>, QString> {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        // Mails without a mailbox form a group of their own with an absent name. max() passes over
        // NULL, so the latest date is missing only where no mail of the group has one.
        if (!q.exec(QStringLiteral("SELECT mailbox, count(*), max(date) FROM CDMail GROUP BY mailbox")))
            return std::unexpected(q.lastError().text());
        QList<Mailbox> boxes;
        while (q.next()) boxes.append({optFrom(q.value(0)), q.value(1).toLongLong(), storedDate(q.value(2))});
        return boxes;
    });
}

std::expected<QVariantList, QString> MailStore::dumpRecords()
{
    return readWith<QVariantList>([](QSqlDatabase& db) -> std::expected<QVariantList, QString> {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT content, date, dump_id, location, request_id, site_name, site_path FROM CDDump"
                                   " ORDER BY (date IS NULL), date DESC, pk DESC")))
            return std::unexpected(q.lastError().text());
        QVariantList records;
        while (q.next()) {
            const std::optional<QDateTime> date = storedDate(q.value(1));
            records.append(QVariantMap{{QStringLiteral("content"), q.value(0)},
                                       {QStringLiteral("date"), date ? QVariant(*date) : QVariant()},
                                       {QStringLiteral("dump_id"), q.value(2)},
                                       {QStringLiteral("location"), q.value(3)},
                                       {QStringLiteral("request_id"), q.value(4)},
                                       {QStringLiteral("site_name"), q.value(5)},
                                       {QStringLiteral("site_path"), q.value(6)}});
        }
        return records;
    });
}

void MailStore::async(std::function<void()> job)
{
    // The job shares the queue with the store's own work, so a slow one holds up the inserts and
    // reads behind it.
    m_queue.async(std::move(job));
}

std::expected<QList<StoredMail>, QString> MailStore::read(Selection selection, const QString& value, int limit, int offset,
                                                          Bodies bodies)
{
    QList<StoredMail> mails;
    QString error;
    ++m_reads;
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) {
            error = QStringLiteral("the mail store could not be opened: ") + m_openError;
            return;
        }
        // Without bodies, NULL takes the place of the four large columns, so the positions used
        // below hold for both forms and those fields come out absent.
        QString sql = bodies == Bodies::with
                          ? QStringLiteral("SELECT pk, id, messageId, mailbox, subject, date, date_formatted, text, html,"
                                           " textAsHtml, raw FROM CDMail")
                          : QStringLiteral("SELECT pk, id, messageId, mailbox, subject, date, date_formatted, NULL, NULL,"
                                           " NULL, NULL FROM CDMail");
        sql += whereOf(selection);
        // The pk settles ties between equal dates and subjects, so the order is total and
        // consecutive pages of an unchanged store neither overlap nor leave a gap.
        sql += QStringLiteral(" ORDER BY (date IS NULL), date DESC, subject ASC, pk DESC");
        if (limit > 0) sql += QStringLiteral(" LIMIT %1").arg(limit);
        // SQLite takes OFFSET only after a LIMIT, and -1 stands for no limit: limit 0 with offset
        // 40 gives LIMIT -1 OFFSET 40.
        if (offset > 0) sql += (limit > 0 ? QString() : QStringLiteral(" LIMIT -1")) + QStringLiteral(" OFFSET %1").arg(offset);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql);
        bindSelection(q, selection, value);
        if (!q.exec()) {
            error = q.lastError().text();
            return;
        }
        QHash<qint64, qsizetype> index;
        while (q.next()) {
            StoredMail m;
            m.pk = q.value(0).toLongLong();
            m.id = optFrom(q.value(1));
            m.messageId = optFrom(q.value(2));
            m.mailbox = optFrom(q.value(3));
            m.subject = optFrom(q.value(4));
            m.date = storedDate(q.value(5));
            m.dateFormatted = optFrom(q.value(6));
            m.text = optFrom(q.value(7));
            m.html = optFrom(q.value(8));
            m.textAsHtml = optFrom(q.value(9));
            m.raw = optFrom(q.value(10));
            index.insert(m.pk, mails.size());
            mails.append(m);
        }
        if (bodies == Bodies::with) m_mailsWithBodies += quint64(mails.size());
        if (mails.isEmpty()) return;
        // Relatives of a few mails, or of a page, by key; of many in one pass over each
        // table.
        const bool few = mails.size() <= 32 || limit > 0;
        QString keys;
        if (few) {
            QStringList pks;
            for (const StoredMail& m : mails) pks.append(QString::number(m.pk));
            keys = QStringLiteral(" WHERE mail IN (") + pks.join(u',') + u')';
        }
        QSqlQuery r(db);
        r.setForwardOnly(true);
        if (r.exec(QStringLiteral("SELECT mail, address, name, type FROM CDMailAddress") + keys + QStringLiteral(" ORDER BY pk"))) {
            while (r.next()) {
                auto it = index.constFind(r.value(0).toLongLong());
                // Without the key filter the query runs over the whole table, so it also meets
                // rows of mails that were not selected.
                if (it == index.constEnd()) continue;
                mails[*it].addresses.append({r.value(1).toString(), r.value(2).toString(),
                                             r.value(3).isNull() ? QString() : r.value(3).toString()});
            }
        }
        if (r.exec(QStringLiteral("SELECT mail, key, line FROM CDMailHeader") + keys + QStringLiteral(" ORDER BY pk"))) {
            while (r.next()) {
                auto it = index.constFind(r.value(0).toLongLong());
                if (it == index.constEnd()) continue;
                mails[*it].headers.append({r.value(1).toString(), r.value(2).toString()});
            }
        }
        if (r.exec(QStringLiteral("SELECT mail, filename, content_type, stored_filename, size, content_id FROM CDMailAttachment")
                   + keys + QStringLiteral(" ORDER BY pk"))) {
            while (r.next()) {
                auto it = index.constFind(r.value(0).toLongLong());
                if (it == index.constEnd()) continue;
                mails[*it].attachments.append({r.value(1).toString(), r.value(2).toString(), r.value(3).toString(),
                                               r.value(4).isNull() ? QString() : r.value(4).toString(),
                                               r.value(5).toString()});
            }
        }
    });
    if (!error.isEmpty()) return std::unexpected(error);
    return mails;
}

std::expected<int, QString> MailStore::remove(Selection selection, const QString& value,
                                              const std::function<void(const StoredMail&)>& beforeDelete)
{
    // Who goes is all a deletion needs to know, not what the mails say.
    const QList<StoredMail> mails = read(selection, value, -1, 0, Bodies::without).value_or(QList<StoredMail>());
    std::expected<int, QString> result = 0;
    if (mails.isEmpty()) return result;
    bool removed = false;
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) {
            result = std::unexpected(QStringLiteral("the mail store could not be opened"));
            return;
        }
        db.transaction();
        QSqlQuery q(db);
        int n = 0;
        bool ok = true;
        // The mails were listed in an earlier job and are deleted by pk, so one that arrived in
        // between is not touched even if it fits the selection.
        for (const StoredMail& m : mails) {
            // Runs before the commit and gets the mail without its bodies. What the callback does
            // is not undone if the transaction is rolled back later.
            if (beforeDelete) beforeDelete(m);
            // Attachments are deleted by hand; addresses and headers go through the cascade with
            // the mail's row.
            q.prepare(QStringLiteral("DELETE FROM CDMailAttachment WHERE mail = ?"));
            q.addBindValue(m.pk);
            ok = ok && q.exec();
            q.prepare(QStringLiteral("DELETE FROM CDMail WHERE pk = ?"));
            q.addBindValue(m.pk);
            ok = ok && q.exec();
            ++n;
        }
        if (!ok || !db.commit()) {
            const QString error = q.lastError().text().isEmpty() ? db.lastError().text() : q.lastError().text();
            db.rollback();
            result = std::unexpected(error);
            return;
        }
        result = n;
        removed = true;
    });
    if (removed) emit changed();
    return result;
}

std::expected<int, QString> MailStore::deleteAll(const QString& entityName)
{
    if (!kEntities.contains(entityName)) return std::unexpected(QStringLiteral("no entity named ") + entityName);
    std::expected<int, QString> result = std::unexpected(QStringLiteral("the mail store could not be opened"));
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) return;
        QSqlQuery q(db);
        // The name was checked against the fixed entity list above.
        if (!q.exec(QStringLiteral("DELETE FROM ") + entityName)) {
            result = std::unexpected(q.lastError().text());
            return;
        }
        // Counts the rows of the named table only. Those that go with them by cascade, such as the
        // headers of deleted mails, are not included.
        result = q.numRowsAffected();
    });
    if (result) emit changed();
    return result;
}

} // namespace zenk

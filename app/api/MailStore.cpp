/*
 * Keeps mails in an SQLite database, with one CDMail row per mail and its addresses, headers and
 * attachments in child tables that refer to it by pk. Every operation hands a lambda to perform,
 * which runs it on m_queue and has ensureOpen open the connection and create the tables on first
 * use. The lambdas write their outcome into locals of the calling method, so perform must not
 * return before the work has finished. Writes run in one transaction per call, and remove first
 * uses fetch to find out what it will delete.
 */
#include "api/MailStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace zenk {

namespace {

// Binds an absent value as SQL NULL. The null variant still carries the string type.
QVariant opt(const std::optional<QString>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

std::optional<QString> optFrom(const QVariant& v)
{
    // Counterpart of opt. Without this test NULL would turn into an empty string, and a missing
    // subject would look like an empty one.
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

// Run in order at every first opening, so each statement must tolerate existing tables and rows.
// Deleting a mail cascades to its addresses and headers but only clears the mail column of its
// attachments, which is why remove deletes those itself.
const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS zenk_schema (name TEXT PRIMARY KEY, version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS CDMail (pk INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, messageId TEXT, mailbox TEXT,"
    " subject TEXT, date REAL, date_formatted TEXT, text TEXT, html TEXT, textAsHtml TEXT, raw TEXT)",
    "CREATE INDEX IF NOT EXISTS CDMail_id ON CDMail(id)",
    "CREATE TABLE IF NOT EXISTS CDMailAddress (pk INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, address TEXT, name TEXT, type TEXT)",
    "CREATE TABLE IF NOT EXISTS CDMailHeader (pk INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, key TEXT, line TEXT)",
    "CREATE TABLE IF NOT EXISTS CDMailAttachment (pk INTEGER PRIMARY KEY AUTOINCREMENT,"
    " mail INTEGER REFERENCES CDMail(pk) ON DELETE SET NULL, filename TEXT, content_type TEXT,"
    " stored_filename TEXT, size TEXT)",
    "INSERT OR IGNORE INTO zenk_schema(name, version) VALUES ('mail', 1)",
};

} // namespace

// Nothing is opened here. Qt keeps connections in a process-wide registry by name, and adding a
// name twice replaces the earlier connection, so each store gets a unique one.
MailStore::MailStore(QString databasePath)
    : m_path(std::move(databasePath)),
      m_connection(QStringLiteral("zenk-mail-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_queue(QStringLiteral("zenk.mail-store"))
{
}

MailStore::~MailStore()
{
    m_queue.sync([this] {
        {
            // The false stops Qt from opening the connection just to close it. The inner block
            // makes this handle go away before removeDatabase, which requires that no handle to
            // the connection is left.
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isValid()) db.close();
        }
        if (QSqlDatabase::contains(m_connection)) QSqlDatabase::removeDatabase(m_connection);
    });
}

// Must be called on m_queue, as perform does, because it reads and sets m_ready without a lock of
// its own.
bool MailStore::ensureOpen(QSqlDatabase& db, QString* error)
{
    if (m_ready) {
        db = QSqlDatabase::database(m_connection);
        return true;
    }
    // SQLite creates a missing database file but not the folders above it.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    if (!db.open()) {
        *error = db.lastError().text();
        QSqlDatabase::removeDatabase(m_connection);
        return false;
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // SQLite leaves foreign keys off by default and the setting belongs to the connection, so it
    // is needed at each opening. Without it, deleting a mail would leave its addresses and headers
    // behind.
    q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    q.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    for (const char* statement : kSchema) {
        if (!q.exec(QString::fromLatin1(statement))) {
            *error = q.lastError().text();
            return false;
        }
    }
    // Set only after the whole schema has run, so after a failure the next call tries the setup
    // again.
    m_ready = true;
    return true;
}

// The work is called exactly once, even if opening fails. It then gets an invalid handle, so it
// must test isOpen before using the database.
void MailStore::perform(const std::function<void(QSqlDatabase&)>& work)
{
    m_queue.sync([&] {
        QSqlDatabase db;
        QString error;
        if (!ensureOpen(db, &error)) {
            QSqlDatabase invalid;
            work(invalid);
            return;
        }
        work(db);
    });
}

std::expected<StoredMail, QString> MailStore::insert(const StoredMail& mail)
{
    // This error stands unless the lambda gets past its isOpen test and replaces it.
    std::expected<StoredMail, QString> result = std::unexpected(QStringLiteral("the mail store could not be opened"));
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) return;
        // Groups the mail row and its child rows, so a mail is stored whole or not at all.
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO CDMail(id, messageId, mailbox, subject, date, date_formatted, text, html,"
                                 " textAsHtml, raw) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        q.addBindValue(opt(mail.id));
        q.addBindValue(opt(mail.messageId));
        q.addBindValue(opt(mail.mailbox));
        q.addBindValue(opt(mail.subject));
        // Stored as seconds with a fraction: 1700000000123 ms becomes 1700000000.123. fetch
        // reverses this.
        q.addBindValue(mail.date ? QVariant(mail.date->toMSecsSinceEpoch() / 1000.0) : QVariant(QMetaType(QMetaType::Double)));
        q.addBindValue(opt(mail.dateFormatted));
        q.addBindValue(opt(mail.text));
        q.addBindValue(opt(mail.html));
        q.addBindValue(opt(mail.textAsHtml));
        q.addBindValue(opt(mail.raw));
        if (!q.exec()) {
            result = std::unexpected(q.lastError().text());
            db.rollback();
            return;
        }
        // Must be read before q is reused, since the child inserts produce ids of their own.
        const qint64 pk = q.lastInsertId().toLongLong();
        bool ok = true;
        for (const auto& h : mail.headers) {
            q.prepare(QStringLiteral("INSERT INTO CDMailHeader(mail, key, line) VALUES (?,?,?)"));
            q.addBindValue(pk); q.addBindValue(h.key); q.addBindValue(h.line);
            // After the first failure the short circuit keeps the remaining inserts from being
            // executed.
            ok = ok && q.exec();
        }
        for (const auto& a : mail.addresses) {
            q.prepare(QStringLiteral("INSERT INTO CDMailAddress(mail, address, name, type) VALUES (?,?,?,?)"));
            q.addBindValue(pk); q.addBindValue(a.address); q.addBindValue(a.name); q.addBindValue(a.type);
            ok = ok && q.exec();
        }
        for (const auto& a : mail.attachments) {
            q.prepare(QStringLiteral("INSERT INTO CDMailAttachment(mail, filename, content_type, stored_filename, size)"
                                     " VALUES (?,?,?,?,?)"));
            q.addBindValue(pk); q.addBindValue(a.filename); q.addBindValue(a.contentType);
            q.addBindValue(a.storedFilename); q.addBindValue(a.size);
            ok = ok && q.exec();
        }
        // The commit is tried only if all child rows went in. A failed commit is rolled back as
        // well, which leaves the connection free for the next transaction.
        if (!ok || !db.commit()) {
            result = std::unexpected(q.lastError().text().isEmpty() ? db.lastError().text() : q.lastError().text());
            db.rollback();
            return;
        }
        StoredMail stored = mail;
        stored.pk = pk;
        result = stored;
    });
    return result;
}

// Returns complete mails, newest first. A limit of zero or less means no limit.
QList<StoredMail> MailStore::fetch(Selection selection, const QString& value, int limit)
{
    QList<StoredMail> mails;
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) return;
        QString sql = QStringLiteral("SELECT pk, id, messageId, mailbox, subject, date, date_formatted, text, html,"
                                     " textAsHtml, raw FROM CDMail");
        if (selection == Selection::byId) sql += QStringLiteral(" WHERE id = ?");
        else if (selection == Selection::byMailbox) sql += QStringLiteral(" WHERE lower(mailbox) = lower(?)");
        // The first term is 0 for dated mails and 1 for undated ones, which puts the undated ones
        // last. Equal dates are ordered by subject.
        sql += QStringLiteral(" ORDER BY (date IS NULL), date DESC, subject ASC");
        if (limit > 0) sql += QStringLiteral(" LIMIT %1").arg(limit);
        QSqlQuery q(db);
        q.prepare(sql);
        // The statement for all has no placeholder, and a surplus bound value would make it fail.
        if (selection != Selection::all) q.addBindValue(value);
        if (!q.exec()) return;
        QHash<qint64, qsizetype> index;
        while (q.next()) {
            StoredMail m;
            m.pk = q.value(0).toLongLong();
            m.id = optFrom(q.value(1));
            m.messageId = optFrom(q.value(2));
            m.mailbox = optFrom(q.value(3));
            m.subject = optFrom(q.value(4));
            if (!q.value(5).isNull()) {
                // Multiplying back can land just under the whole number, such as
                // 1700000000122.9998, and the cast cuts off the fraction. Adding 0.5 first gives
                // 123 at the end again.
                m.date = QDateTime::fromMSecsSinceEpoch(qint64(q.value(5).toDouble() * 1000.0 + 0.5), Qt::UTC);
            }
            m.dateFormatted = optFrom(q.value(6));
            m.text = optFrom(q.value(7));
            m.html = optFrom(q.value(8));
            m.textAsHtml = optFrom(q.value(9));
            m.raw = optFrom(q.value(10));
            // Maps each pk to a position in mails. Positions stay valid while the list grows,
            // whereas pointers to its elements might not.
            index.insert(m.pk, mails.size());
            mails.append(m);
        }
        if (mails.isEmpty()) return;
        QSqlQuery r(db);
        // Rows are read once from start to end, so Qt need not cache them.
        r.setForwardOnly(true);
        // Each child table is read with one query for all mails instead of one per mail. Rows of
        // mails that weren't selected are skipped through index, and ordering by pk restores the
        // order of insertion.
        if (r.exec(QStringLiteral("SELECT mail, address, name, type FROM CDMailAddress ORDER BY pk"))) {
            while (r.next()) {
                auto it = index.constFind(r.value(0).toLongLong());
                if (it == index.constEnd()) continue;
                mails[*it].addresses.append({r.value(1).toString(), r.value(2).toString(),
                                             r.value(3).isNull() ? QString() : r.value(3).toString()});
            }
        }
        if (r.exec(QStringLiteral("SELECT mail, key, line FROM CDMailHeader ORDER BY pk"))) {
            while (r.next()) {
                auto it = index.constFind(r.value(0).toLongLong());
                if (it == index.constEnd()) continue;
                mails[*it].headers.append({r.value(1).toString(), r.value(2).toString()});
            }
        }
        if (r.exec(QStringLiteral("SELECT mail, filename, content_type, stored_filename, size FROM CDMailAttachment"
                                  " WHERE mail IS NOT NULL ORDER BY pk"))) {
            while (r.next()) {
                auto it = index.constFind(r.value(0).toLongLong());
                if (it == index.constEnd()) continue;
                mails[*it].attachments.append({r.value(1).toString(), r.value(2).toString(), r.value(3).toString(),
                                               r.value(4).isNull() ? QString() : r.value(4).toString()});
            }
        }
    });
    return mails;
}

std::expected<int, QString> MailStore::remove(Selection selection, const QString& value,
                                              const std::function<void(const StoredMail&)>& beforeDelete)
{
    // The full mails are needed for beforeDelete. This call finishes its own perform before the
    // next one starts, and the deletion then goes by pk, so a matching mail inserted in between is
    // left alone.
    const QList<StoredMail> mails = fetch(selection, value);
    std::expected<int, QString> result = 0;
    if (mails.isEmpty()) return result;
    perform([&](QSqlDatabase& db) {
        if (!db.isOpen()) {
            result = std::unexpected(QStringLiteral("the mail store could not be opened"));
            return;
        }
        db.transaction();
        QSqlQuery q(db);
        int n = 0;
        bool ok = true;
        for (const StoredMail& m : mails) {
            // Runs inside perform with the transaction open, while the rows of this mail still
            // exist.
            if (beforeDelete) beforeDelete(m);
            // Has to come before the mail row is deleted: that sets the mail column of its
            // attachments to NULL, and they could no longer be found by pk.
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
        // Reached only after a successful commit. The result counts mails, not their child rows.
        result = n;
    });
    return result;
}

} // namespace zenk

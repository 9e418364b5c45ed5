#include "capture/mail/MailStoreRepair.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace zenk::mailstorerepair {

namespace {

// The tables of the store with the columns after their key "pk". Relatives name their
// mail in their first column.
struct Table {
    QString name;
    QStringList columns;
    bool ofMail = false;
};

const Table kTables[] = {
    {QStringLiteral("CDMail"),
     {QStringLiteral("id"), QStringLiteral("messageId"), QStringLiteral("mailbox"), QStringLiteral("subject"),
      QStringLiteral("date"), QStringLiteral("date_formatted"), QStringLiteral("text"), QStringLiteral("html"),
      QStringLiteral("textAsHtml"), QStringLiteral("raw")},
     false},
    {QStringLiteral("CDMailAddress"),
     {QStringLiteral("mail"), QStringLiteral("address"), QStringLiteral("name"), QStringLiteral("type")}, true},
    {QStringLiteral("CDMailHeader"), {QStringLiteral("mail"), QStringLiteral("key"), QStringLiteral("line")}, true},
    {QStringLiteral("CDMailAttachment"),
     {QStringLiteral("mail"), QStringLiteral("filename"), QStringLiteral("content_type"),
      QStringLiteral("stored_filename"), QStringLiteral("size"), QStringLiteral("content_id")},
     true},
    {QStringLiteral("CDDump"),
     {QStringLiteral("content"), QStringLiteral("date"), QStringLiteral("dump_id"), QStringLiteral("location"),
      QStringLiteral("request_id"), QStringLiteral("site_name"), QStringLiteral("site_path"), QStringLiteral("site")},
     false},
    {QStringLiteral("CDSite"), {QStringLiteral("name"), QStringLiteral("path"), QStringLiteral("dumps")}, false},
};

// Probing past the last key read when the damaged file tells no highest key.
constexpr qint64 kProbeWithoutBound = 10000;

// Runs `work` on a connection of its own to `path`, opened read-only; the error text
// when it cannot be opened. The log and index files SQLite makes beside a database in
// WAL mode even for reading are removed again when they were not there before (the log
// only when empty), so that reading leaves the files as they were.
QString withReadOnlyConnection(const QString& path, const std::function<void(QSqlDatabase&)>& work)
{
    const QString name = QStringLiteral("zenk-store-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool hadLog = QFile::exists(path + QStringLiteral("-wal"));
    const bool hadIndex = QFile::exists(path + QStringLiteral("-shm"));
    const auto tidy = qScopeGuard([&] {
        if (!hadLog && QFileInfo(path + QStringLiteral("-wal")).size() == 0)
            QFile::remove(path + QStringLiteral("-wal"));
        if (!hadIndex && !QFile::exists(path + QStringLiteral("-wal")))
            QFile::remove(path + QStringLiteral("-shm"));
    });
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open())
            work(db);
        else
            error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// The highest key the table has handed out, as far as the damaged file still tells;
// -1 when it tells nothing.
qint64 keyBound(QSqlDatabase& from, const Table& table)
{
    qint64 bound = -1;
    QSqlQuery q(from);
    q.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"));
    q.addBindValue(table.name);
    if (q.exec() && q.next())
        bound = std::max(bound, q.value(0).toLongLong());
    // The table names are the fixed list above.
    if (q.exec(QStringLiteral("SELECT max(pk) FROM ") + table.name) && q.next() && !q.value(0).isNull())
        bound = std::max(bound, q.value(0).toLongLong());
    return bound;
}

// The table's columns that the damaged file has: a store of an earlier schema lacks the
// later ones, which the new store then leaves empty. All of them when the file does not
// tell.
Table columnsPresent(QSqlDatabase& from, Table table)
{
    QSqlQuery q(from);
    QSet<QString> present;
    // The table names are the fixed list above.
    if (q.exec(QStringLiteral("PRAGMA table_info(") + table.name + u')')) {
        while (q.next())
            present.insert(q.value(1).toString());
    }
    if (!present.isEmpty())
        table.columns.removeIf([&](const QString& column) { return !present.contains(column); });
    return table;
}

// Copies the rows of one table that can be read, in key order. A read that fails (a
// damaged page) goes on after the last key read, one key further each time, up to the
// highest key the file tells of. Returns the keys copied.
QSet<qint64> carryTable(QSqlDatabase& from, QSqlDatabase& into, const Table& wanted, const QSet<qint64>& mails)
{
    const Table table = columnsPresent(from, wanted);
    const QString columns = QStringLiteral("pk, ") + table.columns.join(QStringLiteral(", "));
    QStringList marks(table.columns.size() + 1, QStringLiteral("?"));
    QSqlQuery insert(into);
    if (!insert.prepare(QStringLiteral("INSERT INTO %1(%2) VALUES (%3)").arg(table.name, columns, marks.join(u','))))
        return {};
    QSqlQuery read(from);
    read.setForwardOnly(true);
    const QString select = QStringLiteral("SELECT %1 FROM %2 WHERE pk > ? ORDER BY pk").arg(columns, table.name);

    QSet<qint64> carried;
    qint64 after = 0;  // keys are handed out from 1
    std::optional<qint64> bound;
    for (;;) {
        bool failed = !read.prepare(select);
        if (!failed) {
            read.addBindValue(after);
            failed = !read.exec();
        }
        if (!failed) {
            while (read.next()) {
                const qint64 pk = read.value(0).toLongLong();
                after = pk;
                if (table.ofMail && !mails.contains(read.value(1).toLongLong()))
                    continue;
                for (int i = 0; i <= table.columns.size(); ++i)
                    insert.bindValue(i, read.value(i));
                if (insert.exec())
                    carried.insert(pk);
            }
            failed = read.lastError().isValid();
        }
        read.finish();
        if (!failed)
            break;
        if (!bound) {
            const qint64 told = keyBound(from, table);
            bound = told >= 0 ? told : after + kProbeWithoutBound;
        }
        if (after >= *bound)
            break;
        ++after;
    }
    return carried;
}

} // namespace

QString damageOf(const QString& path)
{
    QFile file(path);
    if (!file.exists() || file.size() == 0)
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {};  // closed to us: opening the store says so
    if (file.read(16) != QByteArray("SQLite format 3\0", 16))
        return QStringLiteral("its header is not an SQLite database's");
    file.close();

    QString damage;
    const QString openError = withReadOnlyConnection(path, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
            damage = q.lastError().text();
            return;
        }
        QStringList problems;
        while (q.next() && problems.size() < 3) {
            const QString line = q.value(0).toString();
            if (line != QLatin1String("ok"))
                problems.append(line);
        }
        if (problems.isEmpty() && q.lastError().isValid())
            problems.append(q.lastError().text());
        if (!problems.isEmpty())
            damage = QStringLiteral("PRAGMA quick_check: ") + problems.join(QStringLiteral("; "));
    });
    return openError.isEmpty() ? damage : openError;
}

CarriedOver carryOver(const QString& damagedCopy, QSqlDatabase& into)
{
    CarriedOver result;
    QSqlQuery pragma(into);
    // Rows keep their keys; dumps and sites name each other, so the references are
    // checked once all rows are in.
    pragma.exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
    into.transaction();
    withReadOnlyConnection(damagedCopy, [&](QSqlDatabase& from) {
        QSqlQuery q(from);
        // Lets SQLite read a file shorter than its header says (a truncated file); the
        // connection is read-only, so nothing is ever written through it.
        q.exec(QStringLiteral("PRAGMA writable_schema=ON"));
        QSet<qint64> mails;
        for (const Table& table : kTables) {
            const QSet<qint64> carried = carryTable(from, into, table, mails);
            if (table.name == QLatin1String("CDMail")) {
                mails = carried;
                result.mails = int(carried.size());
            } else if (table.name == QLatin1String("CDDump")) {
                result.dumps = int(carried.size());
            }
        }
    });
    pragma.exec(QStringLiteral("UPDATE CDDump SET site = NULL WHERE site NOT IN (SELECT pk FROM CDSite)"));
    pragma.exec(QStringLiteral("UPDATE CDSite SET dumps = NULL WHERE dumps NOT IN (SELECT pk FROM CDDump)"));
    into.commit();
    pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    return result;
}

} // namespace zenk::mailstorerepair

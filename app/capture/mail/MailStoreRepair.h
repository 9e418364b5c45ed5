#pragma once

#include <QSqlDatabase>
#include <QString>

namespace zenk {

// The mail store's check at opening and the rescue of a damaged one.
namespace mailstorerepair {

// Why the database file at `path` cannot serve as the store, or an empty text when it
// can: a header that is not SQLite's, a file SQLite cannot open, or a failed
// "PRAGMA quick_check". A missing or empty file is a new store, and a store with a
// write-ahead log still to replay is sound. Read-only: the file and its log stay as they
// are. Call it on the thread that then opens the store, before the store is open.
QString damageOf(const QString& path);

struct CarriedOver {
    int mails = 0;
    int dumps = 0;
};

// Copies what SQLite can still read of the damaged store at `damagedCopy` (opened
// read-only, with its -wal beside it) into the open, empty store `into`: every table of
// the store row by row with the columns it has, keeping each row's key so that headers,
// addresses and attachments stay with their mail (and an attachment's stored file with
// it). Rows that cannot be read are skipped; relatives whose mail was lost are dropped.
CarriedOver carryOver(const QString& damagedCopy, QSqlDatabase& into);

} // namespace mailstorerepair

} // namespace zenk

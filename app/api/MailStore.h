#pragma once

#include "platform/SerialQueue.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

// One caught mail as the store holds it (the CDMail entity and its relatives).
struct StoredMail {
    struct Address { QString address, name, type; };
    struct Header { QString key, line; };
    struct Attachment { QString filename, contentType, storedFilename, size; };

    qint64 pk = 0;
    std::optional<QString> id, messageId, mailbox, subject, dateFormatted, text, html, textAsHtml, raw;
    std::optional<QDateTime> date;
    QList<Address> addresses;
    QList<Header> headers;
    QList<Attachment> attachments;
};

// The caught-mail store: SQLite through QtSql, one table per entity. Every access
// runs on the store's own serial queue, where its connection lives, so writes from
// the mail intake and reads of the command-line routes are serialised.
class MailStore {
public:
    explicit MailStore(QString databasePath);
    ~MailStore();

    QString databasePath() const { return m_path; }

    // Inserts the mail with its relatives; returns the stored row (with its pk).
    std::expected<StoredMail, QString> insert(const StoredMail& mail);

    enum class Selection { all, byId, byMailbox };
    // Mails sorted by date descending (mails without a date last), then subject.
    QList<StoredMail> fetch(Selection selection = Selection::all, const QString& value = {}, int limit = -1);
    // Deletes the selected mails and their attachment rows (addresses and headers go
    // with them); `beforeDelete` runs per mail first. Returns the count, 0 after a
    // failed commit, with the error.
    std::expected<int, QString> remove(Selection selection, const QString& value,
                                       const std::function<void(const StoredMail&)>& beforeDelete);

private:
    void perform(const std::function<void(QSqlDatabase&)>& work);
    bool ensureOpen(QSqlDatabase& db, QString* error);

    QString m_path;
    QString m_connection;
    SerialQueue m_queue;
    bool m_ready = false;
};

} // namespace zenk

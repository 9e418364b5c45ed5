#pragma once

#include "api/DumpsQuery.h"
#include "capture/mail/MailFolder.h"
#include "capture/mail/MailStore.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// The searchable form of one stored mail.
struct MailCLIRecord {
    QString id;
    QString mailbox;
    QString subject;
    std::optional<QDateTime> date;
    QStringList from, to, cc;

    static MailCLIRecord fromMail(const StoredMail& mail);
    bool operator==(const MailCLIRecord&) const = default;
};

// The filter of GET "/cli/mail".
struct MailCLIQuery {
    std::optional<QString> mailbox, to, from, subject;
    std::optional<QDateTime> since;
    int limit = 50;

    static MailCLIQuery fromQueryItems(const QueryItems& items);
    static std::optional<QDateTime> parseSince(const QString& value);
    bool matches(const MailCLIRecord& record) const;
};

// "id_" is put in front of an id that arrives without it.
QString storedMailId(const QString& requested);
QString cliMailDate(const QDateTime& date);
QJsonObject mailSummaryJSON(const StoredMail& mail);
QJsonObject mailDetailJSON(const StoredMail& mail);
QJsonArray mailAddressesJSON(const StoredMail& mail, const QString& type);

} // namespace zenk

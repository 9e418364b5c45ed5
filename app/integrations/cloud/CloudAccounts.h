#pragma once

#include "integrations/oauth/IntegrationViewModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace zenk::cloud {

// One signed-in cloud organisation.
struct CloudAccount {
    QString id;
    QString name;
    QString email;
    QString userId;
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> expiresAt;
    QString organizationSlug;
    QString organizationName;
    bool operator==(const CloudAccount&) const = default;
};

// The saved cloud accounts. `changed` is the connection status the deploy controllers
// follow: it fires whenever an account is saved or removed.
class CloudAccounts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<CloudAccount> accounts() const = 0;
    // Replaces the account with the same id, else appends it.
    virtual bool save(const CloudAccount& account) = 0;
    virtual bool remove(const QString& id) = 0;
    // The non-empty access tokens, in the saved order.
    QStringList accessTokens() const;
    std::optional<CloudAccount> accountForOrganization(const QString& organizationName) const;
signals:
    void changed();
};

// The cloud accounts as the records of type "torvane-cloud" in the one saved integrations
// list, beside the other services' accounts. Saving and removing change the list at once
// (on its own thread) and write it; `changed` follows every change of the list.
class IntegrationCloudAccounts : public CloudAccounts {
    Q_OBJECT
public:
    static inline const QString type = QStringLiteral("torvane-cloud");

    explicit IntegrationCloudAccounts(IntegrationViewModel& list, QObject* parent = nullptr);
    QList<CloudAccount> accounts() const override;
    bool save(const CloudAccount& account) override;
    bool remove(const QString& id) override;

    // The list's id of an account id: the id itself when it is a UUID (as the sign-in
    // makes them), else a name-based UUID of it, the same on every call.
    static QUuid integrationId(const QString& accountId);
    static Integration integrationOf(const CloudAccount& account);
    static CloudAccount accountOf(const Integration& integration);

private:
    IntegrationViewModel& m_list;
};

// Earlier versions kept the cloud accounts in a JSON file of their own
// ("cloud-accounts.json", beside the integrations list). Moves its accounts into the list
// once: the old file is removed only after the list with them is saved, so an interrupted
// move is done again at the next start; a file that does not read as that list of
// accounts is kept aside as "<file>.unreadable" (never deleted) and nothing is moved.
struct CloudAccountMove {
    enum class Outcome { nothingToMove, moved, keptAside, notSaved };
    Outcome outcome = Outcome::nothingToMove;
    int accounts = 0;
    QString detail;   // what went wrong, for the log
};
CloudAccountMove moveCloudAccountFile(const QString& oldPath, IntegrationViewModel& list);

// Writes bytes to path through a temporary file and a rename, with mode 0600, creating
// the folder with mode 0700 when missing. The error text on failure.
std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace zenk::cloud

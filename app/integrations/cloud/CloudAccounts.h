#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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

// Accounts kept in one JSON file, written atomically with mode 0600 in a 0700 folder:
// the tokens are secrets, readable by this user only.
class CloudAccountFile : public CloudAccounts {
    Q_OBJECT
public:
    explicit CloudAccountFile(QString path, QObject* parent = nullptr);
    QList<CloudAccount> accounts() const override;
    bool save(const CloudAccount& account) override;
    bool remove(const QString& id) override;
    const QString& path() const { return m_path; }

private:
    bool write(const QList<CloudAccount>& accounts);
    QString m_path;
};

// Writes bytes to path through a temporary file and a rename, with mode 0600, creating
// the folder with mode 0700 when missing. The error text on failure.
std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace zenk::cloud

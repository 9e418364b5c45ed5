#include "integrations/cloud/CloudAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sys/stat.h>

namespace zenk::cloud {

QStringList CloudAccounts::accessTokens() const
{
    QStringList tokens;
    for (const CloudAccount& a : accounts()) {
        if (!a.accessToken.isEmpty()) tokens.append(a.accessToken);
    }
    return tokens;
}

std::optional<CloudAccount> CloudAccounts::accountForOrganization(const QString& organizationName) const
{
    for (const CloudAccount& a : accounts()) {
        if (a.organizationName == organizationName) return a;
    }
    return std::nullopt;
}

std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) return QStringLiteral("cannot create %1").arg(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // Before any byte is written: the temporary file must never be readable by others.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return file.errorString();
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

CloudAccountFile::CloudAccountFile(QString path, QObject* parent)
    : CloudAccounts(parent), m_path(std::move(path))
{
}

QList<CloudAccount> CloudAccountFile::accounts() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<CloudAccount> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject o = v.toObject();
        CloudAccount a;
        a.id = o.value("id").toString();
        a.name = o.value("name").toString();
        a.email = o.value("email").toString();
        a.userId = o.value("userId").toString();
        a.accessToken = o.value("accessToken").toString();
        a.refreshToken = o.value("refreshToken").toString();
        if (o.contains("expiresAt")) a.expiresAt = QDateTime::fromString(o.value("expiresAt").toString(), Qt::ISODate);
        a.organizationSlug = o.value("organizationSlug").toString();
        a.organizationName = o.value("organizationName").toString();
        if (!a.id.isEmpty()) out.append(a);
    }
    return out;
}

bool CloudAccountFile::write(const QList<CloudAccount>& accounts)
{
    QJsonArray list;
    for (const CloudAccount& a : accounts) {
        QJsonObject o{{"id", a.id}, {"type", "torvane-cloud"}, {"name", a.name}, {"email", a.email},
                      {"userId", a.userId}, {"accessToken", a.accessToken}, {"refreshToken", a.refreshToken},
                      {"organizationSlug", a.organizationSlug}, {"organizationName", a.organizationName}};
        if (a.expiresAt) o.insert("expiresAt", a.expiresAt->toUTC().toString(Qt::ISODate));
        list.append(o);
    }
    if (writePrivateFile(m_path, QJsonDocument(list).toJson())) return false;
    emit changed();
    return true;
}

bool CloudAccountFile::save(const CloudAccount& account)
{
    QList<CloudAccount> list = accounts();
    auto it = std::find_if(list.begin(), list.end(), [&](const CloudAccount& a) { return a.id == account.id; });
    if (it != list.end()) *it = account;
    else list.append(account);
    return write(list);
}

bool CloudAccountFile::remove(const QString& id)
{
    QList<CloudAccount> list = accounts();
    list.removeIf([&](const CloudAccount& a) { return a.id == id; });
    return write(list);
}

} // namespace zenk::cloud

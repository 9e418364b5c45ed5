/*
 * Keeps signed-in cloud accounts as records of one type in the shared integrations list, and
 * converts between the two shapes. Reading goes through accountOf, while saving and the move of
 * the older JSON file go through integrationOf. The account id ties it together: integrationId
 * turns the same non-empty id into the same list id each time, so saving, removing and moving meet
 * at one record. writePrivateFile stands apart from this and replaces a file's contents under
 * owner-only permissions.
 */
#include "integrations/cloud/CloudAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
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
        // The name must match exactly, case included, and the first match wins. accountOf() fills
        // in the record's name when no organisation is stored, so such a record is found by that
        // name.
        if (a.organizationName == organizationName) return a;
    }
    return std::nullopt;
}

std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    // A folder that already exists keeps its mode; 0700 is set only when the folder had to be
    // made.
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) return QStringLiteral("cannot create %1").arg(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // QSaveFile puts the data in a temporary file and renames it over the target in commit(), so a
    // failure before that leaves the old file as it was.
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

// The list is held by reference and must outlive this object.
IntegrationCloudAccounts::IntegrationCloudAccounts(IntegrationViewModel& list, QObject* parent)
    : CloudAccounts(parent), m_list(list)
{
    connect(&m_list, &IntegrationViewModel::integrationsChanged, this, &CloudAccounts::changed);
}

QUuid IntegrationCloudAccounts::integrationId(const QString& accountId)
{
    // QUuid is null for text that is not a UUID, which leads to the name-based id below.
    const QUuid own(accountId);
    if (!own.isNull()) return own;
    // This value must not change: another namespace would give other ids for the same account ids,
    // and records already saved under the old ones would no longer be found.
    static const QUuid space(QStringLiteral("{5f0c2b9e-6a43-4d1e-9b7a-3c1e2d4f8a60}"));
    return QUuid::createUuidV5(space, accountId);
}

Integration IntegrationCloudAccounts::integrationOf(const CloudAccount& account)
{
    Integration integration;
    // An empty id gets a random UUID, because the name-based one would be the same for all
    // accounts without an id and they would share one record.
    integration.id = account.id.isEmpty() ? QUuid::createUuid() : integrationId(account.id);
    integration.type = type;
    integration.name = account.name;
    integration.email = account.email;
    // Text that is not a number becomes 0, so an empty userId comes back from accountOf() as "0".
    integration.userId = account.userId.toLongLong();
    integration.accessToken = account.accessToken;
    integration.refreshToken = account.refreshToken;
    integration.expiresAt = account.expiresAt;
    // Empty text leaves the optional fields untouched. Storing an empty organisation name would
    // count as a value and defeat the fallback to the record's name in accountOf().
    if (!account.organizationSlug.isEmpty()) integration.organizationSlug = account.organizationSlug;
    if (!account.organizationName.isEmpty()) integration.organizationName = account.organizationName;
    return integration;
}

CloudAccount IntegrationCloudAccounts::accountOf(const Integration& integration)
{
    CloudAccount account;
    account.id = integration.idText();
    account.name = integration.name;
    account.email = integration.email;
    account.userId = QString::number(integration.userId);
    account.accessToken = integration.accessToken;
    account.refreshToken = integration.refreshToken;
    account.expiresAt = integration.expiresAt;
    account.organizationSlug = integration.organizationSlug.value_or(QString());
    // A record without an organisation stands for the organisation of its name.
    account.organizationName = integration.organizationName.value_or(integration.name);
    return account;
}

// Built anew from the list on every call, so there is no second copy to keep in step.
QList<CloudAccount> IntegrationCloudAccounts::accounts() const
{
    QList<CloudAccount> out;
    for (const Integration& integration : m_list.integrations(type)) out.append(accountOf(integration));
    return out;
}

bool IntegrationCloudAccounts::save(const CloudAccount& account)
{
    // storeNow returns an error text on failure, so no value means saved.
    return !m_list.storeNow({integrationOf(account)}).has_value();
}

bool IntegrationCloudAccounts::remove(const QString& id)
{
    const auto saved = m_list.integration(integrationId(id));
    // The type check keeps the id of another service's record from being removed through this
    // class. An unknown id gives false.
    return saved && saved->type == type && m_list.removeNow(saved->id);
}

namespace {
// All or nothing: a single entry that is not an object rejects the whole file, so the caller sets
// it aside and does not delete it after moving only a part. A missing field, or one that is not a
// string, is read as empty.
std::optional<QList<CloudAccount>> readOldAccounts(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<CloudAccount> out;
    for (const QJsonValue& v : document.array()) {
        if (!v.isObject()) return std::nullopt;
        const QJsonObject o = v.toObject();
        CloudAccount a;
        a.id = o.value("id").toString();
        a.name = o.value("name").toString();
        a.email = o.value("email").toString();
        a.userId = o.value("userId").toString();
        a.accessToken = o.value("accessToken").toString();
        a.refreshToken = o.value("refreshToken").toString();
        if (o.contains("expiresAt")) {
            const QDateTime at = QDateTime::fromString(o.value("expiresAt").toString(), Qt::ISODate);
            // A date that does not parse leaves expiresAt unset and does not reject the account.
            if (at.isValid()) a.expiresAt = at.toUTC();
        }
        a.organizationSlug = o.value("organizationSlug").toString();
        a.organizationName = o.value("organizationName").toString();
        out.append(a);
    }
    return out;
}

// Tries .unreadable, then .unreadable.1, .unreadable.2 and so on. A free name is needed because
// QFile::rename does not overwrite an existing file.
QString freeAsidePath(const QString& path)
{
    QString aside = path + QStringLiteral(".unreadable");
    for (int n = 1; QFileInfo::exists(aside); ++n) aside = path + QStringLiteral(".unreadable.%1").arg(n);
    return aside;
}
} // namespace

CloudAccountMove moveCloudAccountFile(const QString& oldPath, IntegrationViewModel& list)
{
    CloudAccountMove move;
    QFile file(oldPath);
    // Without the old file the default outcome, nothingToMove, is returned.
    if (!file.exists()) return move;
    std::optional<QList<CloudAccount>> old;
    // `old` stays empty both when the file cannot be opened and when its contents are rejected, so
    // the two cases are set aside alike.
    if (file.open(QIODevice::ReadOnly)) old = readOldAccounts(file.readAll());
    file.close();
    if (!old) {
        const QString aside = freeAsidePath(oldPath);
        move.outcome = CloudAccountMove::Outcome::keptAside;
        move.detail = QFile::rename(oldPath, aside)
                          ? QStringLiteral("%1 could not be read; it was kept as %2").arg(oldPath, aside)
                          : QStringLiteral("%1 could not be read and could not be set aside").arg(oldPath);
        return move;
    }
    QList<Integration> records;
    for (const CloudAccount& account : std::as_const(*old)) {
        // Skips an entry with neither an id nor a token; either one is enough to keep it.
        if (account.id.isEmpty() && account.accessToken.isEmpty()) continue;
        const Integration record = IntegrationCloudAccounts::integrationOf(account);
        // A record the list already holds (a move the last start began) is the newer one.
        if (!list.integration(record.id)) records.append(record);
    }
    // Must come before the old file is removed, since until then that file is the only place
    // holding these accounts. An empty list of records takes the same path, so the file still
    // goes.
    if (const auto error = list.storeNow(records)) {
        move.outcome = CloudAccountMove::Outcome::notSaved;
        move.detail = QStringLiteral("the integrations list was not saved (%1); %2 stays").arg(*error, oldPath);
        return move;
    }
    move.outcome = CloudAccountMove::Outcome::moved;
    // Counts the records added now, not the ones skipped because the list already had them.
    move.accounts = int(records.size());
    // A failed removal still counts as moved. A later call finds the file again and skips entries
    // whose ids the list already holds.
    if (!QFile::remove(oldPath)) move.detail = QStringLiteral("%1 was moved but could not be removed").arg(oldPath);
    return move;
}

} // namespace zenk::cloud

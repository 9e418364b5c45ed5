#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

namespace zenk {

// One saved account connection to an outside service ("brennock", "lantaro",
// "torvane-cloud"). A plain value: a client copies it, changes the copy and hands it to
// IntegrationViewModel::saveIntegration, which replaces the stored one with the same id.
struct Integration
{
    QUuid id = QUuid::createUuid();
    QString type = QStringLiteral("brennock");
    QString name;
    QString email;
    qint64 userId = 0;
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> organizationSlug;
    std::optional<QString> organizationName;

    // Two records are the same account when both the id and the e-mail agree; tokens,
    // names and the organisation take no part.
    bool operator==(const Integration &other) const { return id == other.id && email == other.email; }

    // The canonical text of the id: upper-case hexadecimal groups, no braces.
    QString idText() const;
};

size_t qHash(const Integration &integration, size_t seed = 0);

// The XML property list of config/integrations.plist: an array of one dictionary per
// record. Decoding is all or nothing: one element missing a required key or holding a
// value of the wrong type fails the whole file.
QByteArray encodeIntegrations(const QList<Integration> &integrations);
std::expected<QList<Integration>, QString> decodeIntegrations(const QByteArray &bytes);

} // namespace zenk

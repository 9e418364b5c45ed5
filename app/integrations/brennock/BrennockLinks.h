#pragma once

#include "integrations/brennock/YamlDocument.h"

#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// A link from a local project to one Brennock site, as zenk.yml keeps it under
// integrations → brennock → <name>: server-id, site-id and an optional org-slug.
struct BrennockLink
{
    QString name;
    std::optional<qint64> serverId;
    std::optional<qint64> siteId;
    std::optional<QString> orgSlug;

    // "Optional(12)-Optional(34)", "nil" for a missing number: the link's identity.
    QString id() const;
    bool operator==(const BrennockLink &other) const { return id() == other.id(); }
};

// The links of the project folder's zenk.yml. Each failure is a value the caller tells
// apart: no file, a file that does not read or parse, or a document without the expected
// maps (one entry that is not a map spoils the whole list).
struct BrennockLinksError
{
    enum class Kind { NoFile, Unreadable, Unparsable, WrongShape };
    Kind kind;
    QString message;
};

namespace BrennockLinks {

QString filePath(const QString &projectFolder);
std::expected<QList<BrennockLink>, BrennockLinksError> read(const QString &projectFolder);
// Adds or replaces the link named `link.name`; every other key of the file stays. A file
// that exists but does not read or parse is never written (the error says why).
std::expected<void, QString> write(const QString &projectFolder, const BrennockLink &link);
// Removes the link named `name`, and the "brennock" and "integrations" maps it leaves
// empty. The file is written only when something was removed (true); a file that does not
// parse is never written.
std::expected<bool, QString> remove(const QString &projectFolder, const QString &name);

} // namespace BrennockLinks

} // namespace zenk

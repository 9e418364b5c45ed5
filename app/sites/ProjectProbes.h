#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace zenk {

// Highest first, by numeric string comparison (8.10 above 8.9); stable.
void sortVersionsDescending(QStringList &versions);
// The highest "d.d" in the text, or nullopt.
std::optional<QString> highestVersionMatch(const QString &text);
// The PHP version to offer for an existing project; empty when nothing fits.
QString suggestedPhpVersion(const QString &forProjectAt);
// The lowest version of the form digit, dot, digit in the text, or none.
std::optional<QString> lowestVersionMatch(const QString &text);
// The version a linked project is isolated with: the lowest one its "require.php"
// constraint names (the oldest PHP the project accepts: "^8.1|^8.2" gives 8.1, and
// ">=8.1 <8.4" never gives the excluded 8.4), else the first installed known version
// other than 8.5.
QString suggestedLinkPhpVersion(const QString &forProjectAt);
bool hasDunfyPackage(const QString &projectAt);
bool usesAsyncQueue(const QString &siteAt);

} // namespace zenk

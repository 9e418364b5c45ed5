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
bool hasDunfyPackage(const QString &projectAt);
bool usesAsyncQueue(const QString &siteAt);

} // namespace zenk

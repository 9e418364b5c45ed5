#pragma once

#include <QString>

#include <expected>

namespace zenk {

// Unpacks an archive (tar, tar.gz, tar.xz, zip: whatever libarchive reads) into a
// folder without letting it write anywhere else: entries with absolute paths or ".."
// components are refused, nothing is written through a symbolic link, and links whose
// destination points outside the folder are refused. The first refused or failed entry
// stops the extraction with an error; what was written until then stays for the caller
// to remove.
class ArchiveExtractor {
public:
    static std::expected<void, QString> extract(const QString& archivePath, const QString& destinationFolder);
};

} // namespace zenk

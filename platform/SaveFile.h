#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// Writes the file atomically: the bytes go to a temporary file in the same folder,
// which replaces the target only when complete, so a crash never leaves half a file.
// Missing parent folders are created. With `permissions` the file gets that mode.
std::expected<void, QString> saveToFile(const QString& path, const QByteArray& bytes,
                                        std::optional<QFileDevice::Permissions> permissions = std::nullopt);

std::expected<QByteArray, QString> readFile(const QString& path);

} // namespace zenk

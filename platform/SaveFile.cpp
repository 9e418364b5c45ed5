#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zenk {

std::expected<void, QString> saveToFile(const QString& path, const QByteArray& bytes,
                                        std::optional<QFileDevice::Permissions> permissions)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return std::unexpected(QStringLiteral("Cannot create folder %1").arg(info.absolutePath()));

    // A symlinked target (dotfiles kept in a repository) is written through its target
    // so the link itself survives.
    QString target = path;
    if (info.isSymLink()) {
        const QString resolved = info.symLinkTarget();
        if (!resolved.isEmpty())
            target = resolved;
    }

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(QStringLiteral("Cannot write %1: %2").arg(target, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return std::unexpected(QStringLiteral("Cannot write %1: %2").arg(target, error));
    }
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return std::unexpected(QStringLiteral("Cannot set permissions of %1").arg(target));
    }
    if (!file.commit())
        return std::unexpected(QStringLiteral("Cannot write %1: %2").arg(target, file.errorString()));
    return {};
}

std::expected<QByteArray, QString> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

} // namespace zenk

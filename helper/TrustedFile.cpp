#include "TrustedFile.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace zenk::helper {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

bool othersMayWrite(const struct stat& st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

std::expected<TrustedFile, QString> openTrustedFile(const QString& path, TrustedOwner rule)
{
    if (!path.startsWith(u'/'))
        return std::unexpected(QStringLiteral("%1 is not an absolute path").arg(path));
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::unexpected(QStringLiteral("%1 names no file").arg(path));
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::unexpected(QStringLiteral("%1 has a \".\" or \"..\" component").arg(path));
        if (part.contains(QChar(0)))
            return std::unexpected(QStringLiteral("the path holds a NUL character"));
    }

    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString walked = QStringLiteral("/");
    for (qsizetype i = 0;; ++i) {
        if (!folder.valid())
            return std::unexpected(QStringLiteral("cannot open %1: %2").arg(walked, systemError()));
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0)
            return std::unexpected(QStringLiteral("cannot inspect %1: %2").arg(walked, systemError()));
        if (!S_ISDIR(st.st_mode))
            return std::unexpected(QStringLiteral("%1 is not a folder").arg(walked));
        if (st.st_uid != 0 && st.st_uid != rule.owner)
            return std::unexpected(QStringLiteral("the folder %1 belongs to another user (uid %2)").arg(walked).arg(st.st_uid));
        if (othersMayWrite(st) && !(st.st_mode & S_ISVTX))
            return std::unexpected(QStringLiteral("the folder %1 is writable by others").arg(walked));

        const QByteArray name = parts[i].toLocal8Bit();
        const bool last = i == parts.size() - 1;
        if (walked.size() > 1)
            walked += u'/';
        walked += parts[i];
        if (!last) {
            folder = UniqueFd(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!folder.valid() && (errno == ELOOP || errno == ENOTDIR))
                return std::unexpected(QStringLiteral("%1 is a symbolic link or not a folder").arg(walked));
            continue;
        }
        // O_NONBLOCK: a FIFO put in the file's place must not hang the helper.
        UniqueFd file(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid()) {
            if (errno == ELOOP)
                return std::unexpected(QStringLiteral("%1 is a symbolic link").arg(walked));
            return std::unexpected(QStringLiteral("cannot open %1: %2").arg(walked, systemError()));
        }
        TrustedFile result{std::move(file), {}};
        if (::fstat(result.fd.get(), &result.status) != 0)
            return std::unexpected(QStringLiteral("cannot inspect %1: %2").arg(walked, systemError()));
        if (!S_ISREG(result.status.st_mode))
            return std::unexpected(QStringLiteral("%1 is not a regular file").arg(walked));
        if (result.status.st_uid != rule.owner)
            return std::unexpected(QStringLiteral("%1 belongs to uid %2, not %3").arg(walked).arg(result.status.st_uid).arg(rule.owner));
        if (othersMayWrite(result.status))
            return std::unexpected(QStringLiteral("%1 is writable by others").arg(walked));
        // Reads go on blocking from here.
        ::fcntl(result.fd.get(), F_SETFL, 0);
        return result;
    }
}

} // namespace zenk::helper

#include "TrustedFile.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

namespace {

// The components of an absolute path without "." or "..".
std::expected<QStringList, QString> components(const QString& path)
{
    if (!path.startsWith(u'/'))
        return std::unexpected(QStringLiteral("%1 is not an absolute path").arg(path));
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::unexpected(QStringLiteral("%1 has a \".\" or \"..\" component").arg(path));
        if (part.contains(QChar(0)))
            return std::unexpected(QStringLiteral("the path holds a NUL character"));
    }
    return parts;
}

// Checks an open folder: a folder, owned by root or the rule's owner, writable by nobody
// else unless sticky.
std::expected<void, QString> checkFolder(int fd, const QString& walked, TrustedOwner rule)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(QStringLiteral("cannot inspect %1: %2").arg(walked, systemError()));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(walked));
    if (st.st_uid != 0 && st.st_uid != rule.owner)
        return std::unexpected(QStringLiteral("the folder %1 belongs to another user (uid %2)").arg(walked).arg(st.st_uid));
    if (othersMayWrite(st) && !(st.st_mode & S_ISVTX))
        return std::unexpected(QStringLiteral("the folder %1 is writable by others").arg(walked));
    return {};
}

// Walks `parts` from "/", checking "/" and every folder opened; the last descriptor.
std::expected<UniqueFd, QString> walkFolders(const QStringList& parts, TrustedOwner rule, bool createMissing)
{
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString walked = QStringLiteral("/");
    for (qsizetype i = 0;; ++i) {
        if (!folder.valid())
            return std::unexpected(QStringLiteral("cannot open %1: %2").arg(walked, systemError()));
        if (auto checked = checkFolder(folder.get(), walked, rule); !checked)
            return std::unexpected(checked.error());
        if (i == parts.size())
            return folder;
        const QByteArray name = parts[i].toLocal8Bit();
        if (walked.size() > 1)
            walked += u'/';
        walked += parts[i];
        UniqueFd next(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && createMissing) {
            // Made in a folder only root controls (checked above), so nobody can put
            // something else in its place before it is opened.
            if (::mkdirat(folder.get(), name.constData(), 0755) == 0)
                ::fchmodat(folder.get(), name.constData(), 0755, 0); // whatever the umask took away
            else if (errno != EEXIST)
                return std::unexpected(QStringLiteral("cannot make %1: %2").arg(walked, systemError()));
            next = UniqueFd(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.valid() && (errno == ELOOP || errno == ENOTDIR))
            return std::unexpected(QStringLiteral("%1 is a symbolic link or not a folder").arg(walked));
        folder = std::move(next);
    }
}

} // namespace

std::expected<TrustedFile, QString> openTrustedFile(const QString& path, TrustedOwner rule)
{
    auto parts = components(path);
    if (!parts)
        return std::unexpected(parts.error());
    if (parts->isEmpty())
        return std::unexpected(QStringLiteral("%1 names no file").arg(path));
    auto folder = walkFolders(parts->mid(0, parts->size() - 1), rule, false);
    if (!folder)
        return std::unexpected(folder.error());
    const QString walked = QLatin1Char('/') + parts->join(u'/');
    // O_NONBLOCK: a FIFO put in the file's place must not hang the helper.
    const QByteArray name = parts->last().toLocal8Bit();
    UniqueFd file(::openat(folder->get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

std::expected<UniqueFd, QString> openTrustedFolder(const QString& path, TrustedOwner rule, bool createMissing)
{
    auto parts = components(path);
    if (!parts)
        return std::unexpected(parts.error());
    return walkFolders(*parts, rule, createMissing);
}

bool writeFromStart(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace zenk::helper

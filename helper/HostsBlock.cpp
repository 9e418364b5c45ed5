#include "HostsBlock.h"

#include "TrustedFile.h"
#include "UniqueFd.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::helper {

namespace hostsblock {

namespace {

struct Split {
    QByteArray before;        // every byte up to the begin marker's line
    QList<QByteArray> lines;  // the block's lines between the markers, without line ends
    QByteArray after;         // every byte after the end marker's line
    bool found = false;
};

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

std::expected<Split, QString> split(const QByteArray& hosts)
{
    Split result;
    qsizetype position = 0;
    enum { outside, inside, done } state = outside;
    while (position < hosts.size()) {
        qsizetype end = hosts.indexOf('\n', position);
        end = end < 0 ? hosts.size() : end + 1;
        const QByteArray line = hosts.mid(position, end - position);
        const QByteArray bare = withoutLineEnd(line);
        if (bare == beginMarker) {
            if (state != outside)
                return std::unexpected(QStringLiteral("the hosts file holds Zenk's block more than once"));
            state = inside;
        } else if (state == inside && bare == endMarker) {
            state = done;
        } else if (state == inside) {
            result.lines.append(bare);
        } else if (state == outside) {
            result.before += line;
        } else {
            result.after += line;
        }
        position = end;
    }
    if (state == inside)
        return std::unexpected(QStringLiteral("Zenk's block in the hosts file has no end line"));
    result.found = state == done;
    return result;
}

QByteArray join(const Split& parts)
{
    if (parts.lines.isEmpty())
        return parts.before + parts.after;
    QByteArray before = parts.before;
    if (!before.isEmpty() && !before.endsWith('\n'))
        before += '\n';
    QByteArray block = QByteArray(beginMarker) + '\n';
    for (const QByteArray& line : parts.lines)
        block += line + '\n';
    block += QByteArray(endMarker) + '\n';
    return before + block + parts.after;
}

// The uid a line of the block was written for, or -1 for a line that is not one of ours.
qint64 ownerOf(const QByteArray& line)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("127\\.0\\.0\\.1\\t\\S+\\t# uid ([0-9]{1,10})")));
    const auto match = pattern.match(QString::fromLatin1(line));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

std::expected<QByteArray, QString> withHostNames(const QByteArray& hosts, uid_t uid, const QStringList& names)
{
    auto parts = split(hosts);
    if (!parts)
        return std::unexpected(parts.error());
    QList<QByteArray> lines;
    for (const QByteArray& line : parts->lines) {
        const qint64 owner = ownerOf(line);
        if (owner >= 0 && owner != qint64(uid))
            lines.append(line);
    }
    QStringList own = names;
    own.sort();
    own.removeDuplicates();
    for (const QString& name : own)
        lines.append("127.0.0.1\t" + name.toLatin1() + "\t# uid " + QByteArray::number(uid));
    parts->lines = lines;
    return join(*parts);
}

std::expected<QByteArray, QString> withoutBlock(const QByteArray& hosts)
{
    auto parts = split(hosts);
    if (!parts)
        return std::unexpected(parts.error());
    parts->lines.clear();
    return join(*parts);
}

} // namespace hostsblock

namespace {

QString systemError(const QString& what, const QString& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

std::expected<QByteArray, QString> readAll(int fd, const QString& path)
{
    constexpr qsizetype limit = 16 * 1024 * 1024;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(systemError(QStringLiteral("cannot read"), path));
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        if (bytes.size() > limit)
            return std::unexpected(QStringLiteral("%1 is larger than 16 MiB").arg(path));
    }
}

// Whether the file behind `fd` is the root of a mount (bind-mounted over its path): no
// rename can replace it.
bool isMountRoot(int fd)
{
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) != 0)
        return false;
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (status.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

} // namespace

std::expected<void, QString> rewriteHostsFile(const QString& path,
                                              const std::function<std::expected<QByteArray, QString>(const QByteArray&)>& change)
{
    const QByteArray local = path.toLocal8Bit();
    UniqueFd file(::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return std::unexpected(systemError(QStringLiteral("cannot open"), path));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a regular file").arg(path));
    auto current = readAll(file.get(), path);
    if (!current)
        return std::unexpected(current.error());
    auto next = change(*current);
    if (!next)
        return std::unexpected(next.error());
    if (*next == *current)
        return {};

    // The file that was read and checked, rewritten in place through a descriptor of its
    // own (the same file, checked again).
    const auto rewriteInPlace = [&]() -> std::expected<void, QString> {
        UniqueFd inPlace(::open(QStringLiteral("/proc/self/fd/%1").arg(file.get()).toLocal8Bit().constData(),
                                O_WRONLY | O_CLOEXEC));
        struct stat reopened {};
        if (!inPlace.valid() || ::fstat(inPlace.get(), &reopened) != 0 || reopened.st_dev != status.st_dev
            || reopened.st_ino != status.st_ino)
            return std::unexpected(systemError(QStringLiteral("cannot rewrite"), path));
        if (!writeFromStart(inPlace.get(), *next) || ::ftruncate(inPlace.get(), off_t(next->size())) != 0
            || ::fsync(inPlace.get()) != 0)
            return std::unexpected(systemError(QStringLiteral("cannot rewrite"), path));
        return {};
    };
    if (isMountRoot(file.get()))
        return rewriteInPlace();

    // A new file beside it, with its owner and mode, put in its place by rename.
    QByteArray pattern = QFileInfo(path).absolutePath().toLocal8Bit() + "/.hosts.zenk-XXXXXX";
    UniqueFd replacement(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!replacement.valid())
        return std::unexpected(systemError(QStringLiteral("cannot create a file beside"), path));
    const bool written = writeFromStart(replacement.get(), *next) && ::fchmod(replacement.get(), status.st_mode & 07777) == 0
        && ::fchown(replacement.get(), status.st_uid, status.st_gid) == 0 && ::fsync(replacement.get()) == 0;
    if (!written) {
        const QString error = systemError(QStringLiteral("cannot write a file beside"), path);
        ::unlink(pattern.constData());
        return std::unexpected(error);
    }
    if (::rename(pattern.constData(), local.constData()) == 0)
        return {};
    const int renameError = errno;
    ::unlink(pattern.constData());
    // A mount point on a kernel that does not tell (see isMountRoot).
    if (renameError == EBUSY)
        return rewriteInPlace();
    errno = renameError;
    return std::unexpected(systemError(QStringLiteral("cannot replace"), path));
}

} // namespace zenk::helper

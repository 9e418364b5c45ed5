/*
 * Empties the profiler's folder by working on open directory descriptors, with names relative to
 * them. clearProfilerData() opens the top folder, lists it once and removes what it listed, while
 * emptyFolder() recurses so that a sub-folder is empty before it is removed itself. Folders are
 * entered through openOwnFolder(), which refuses links and other owners; whoever receives its
 * descriptor closes it. Errors travel up as text that names the path concerned.
 */
#include "settings/ProfilerData.h"

#include "core/Paths.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

QString failure(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// A folder opened without following a link, refused unless this user owns it.
std::expected<int, QString> openOwnFolder(int parent, const QByteArray& name, const QString& shown)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(failure(shown, errno));
    struct stat info {};
    // Asked of the descriptor, not of the name, so the owner checked is that of the folder already
    // opened, even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
        ::close(fd);
        return std::unexpected(QStringLiteral("%1 does not belong to this user").arg(shown));
    }
    return fd;
}

struct Entry {
    QByteArray name;
    bool folder = false;
};

// The entries of an open folder ("." and ".." left out); the descriptor stays open.
std::expected<QList<Entry>, QString> entriesOf(int fd, const QString& shown)
{
    // closedir() also closes the descriptor given to fdopendir(), so a duplicate is handed over.
    // The two share one read position, so a second listing of the same fd would start where this
    // one ended.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::unexpected(failure(shown, errno));
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return std::unexpected(failure(shown, errno));
    }
    QList<Entry> entries;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // Without following, a link to a folder counts as a non-folder, so callers unlink it and
        // do not enter it.
        if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Kept before closedir(), which may change errno.
            const int error = errno;
            ::closedir(dir);
            return std::unexpected(failure(shown + QLatin1Char('/') + QString::fromLocal8Bit(name), error));
        }
        entries.append({name, S_ISDIR(info.st_mode)});
    }
    ::closedir(dir);
    return entries;
}

// Removes everything inside the open folder, then nothing else.
std::expected<void, QString> emptyFolder(int fd, const QString& shown)
{
    auto entries = entriesOf(fd, shown);
    if (!entries)
        return std::unexpected(entries.error());
    for (const Entry& entry : *entries) {
        const QString path = shown + QLatin1Char('/') + QString::fromLocal8Bit(entry.name);
        if (entry.folder) {
            auto child = openOwnFolder(fd, entry.name, path);
            if (!child)
                return std::unexpected(child.error());
            auto emptied = emptyFolder(*child, path);
            ::close(*child);
            if (!emptied)
                return emptied;
        }
        // AT_REMOVEDIR works only on an empty folder, hence the recursion above, which also takes
        // names starting with a dot.
        if (::unlinkat(fd, entry.name.constData(), entry.folder ? AT_REMOVEDIR : 0) != 0)
            return std::unexpected(failure(path, errno));
    }
    return {};
}

} // namespace

QString profilerDataPath()
{
    return Paths::baseDir() + QStringLiteral("/spx");
}

std::expected<void, QString> clearProfilerData(const QString& folder)
{
    const QByteArray path = folder.toLocal8Bit();
    struct stat info {};
    // Looked at first because a missing folder counts as success, whereas opening it would report
    // an error.
    if (::lstat(path.constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(failure(folder, errno));
    }
    auto fd = openOwnFolder(AT_FDCWD, path, folder);
    if (!fd)
        return std::unexpected(fd.error());
    auto entries = entriesOf(*fd, folder);
    if (!entries) {
        ::close(*fd);
        return std::unexpected(entries.error());
    }
    // Sub-folders first, then the files; hidden entries stay.
    std::expected<void, QString> result;
    // With a folder "run1" and the files "a.txt" and ".keep", the first pass removes run1, the
    // second a.txt, and .keep is skipped in both.
    for (const bool folders : {true, false}) {
        for (const Entry& entry : *entries) {
            if (entry.folder != folders || entry.name.startsWith('.'))
                continue;
            const QString shown = folder + QLatin1Char('/') + QString::fromLocal8Bit(entry.name);
            if (entry.folder) {
                auto child = openOwnFolder(*fd, entry.name, shown);
                if (!child) {
                    // Leaves by break, not return, so that the descriptor is closed below; the
                    // check after the inner loop then prevents the second pass.
                    result = std::unexpected(child.error());
                    break;
                }
                auto emptied = emptyFolder(*child, shown);
                ::close(*child);
                if (!emptied) {
                    result = emptied;
                    break;
                }
            }
            if (::unlinkat(*fd, entry.name.constData(), entry.folder ? AT_REMOVEDIR : 0) != 0) {
                result = std::unexpected(failure(shown, errno));
                break;
            }
        }
        if (!result)
            break;
    }
    ::close(*fd);
    return result;
}

} // namespace zenk

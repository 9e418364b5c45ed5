#include "UserServicesFolder.h"

#include "TrustedFile.h"
#include "UniqueFd.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::helper {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

QString octal(mode_t mode)
{
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

} // namespace

std::expected<QString, QString> ensureUserServicesFolder(const QString& sharedDir, uid_t uid, gid_t gid)
{
    if (uid == 0)
        return std::unexpected(QStringLiteral("optional services are not run for root; start Zenk as an ordinary user"));
    const QString shared = QDir::cleanPath(sharedDir);
    // Walked from "/" without following links; every folder on the way is root's and
    // closed to others. Missing ones are made, root's with mode 0755.
    auto walked = openTrustedFolder(shared, TrustedOwner{0}, true);
    if (!walked)
        return std::unexpected(QStringLiteral("the shared services folder %1 is not safe to use: %2").arg(shared, walked.error()));
    UniqueFd parent(::openat(walked->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!parent.valid() || ::fstat(parent.get(), &st) != 0)
        return std::unexpected(QStringLiteral("cannot open %1: %2").arg(shared, systemError()));
    if (st.st_uid != 0)
        return std::unexpected(QStringLiteral("the shared services folder %1 belongs to uid %2, not root").arg(shared).arg(st.st_uid));
    // 0755 or 0711: users reach their own folder and nobody else adds anything.
    const mode_t mode = st.st_mode & 07777;
    if (mode != 0755 && mode != 0711 && ::fchmod(parent.get(), 0755) != 0)
        return std::unexpected(QStringLiteral("cannot give %1 mode 0755 (it has %2): %3").arg(shared, octal(st.st_mode), systemError()));

    const QString name = QString::number(uid);
    const QString path = shared + QLatin1Char('/') + name;
    const QByteArray entry = name.toLatin1();
    auto removeAsAdministrator = [&](const QString& what) {
        return QStringLiteral("%1 %2; it was not made by Zenk for uid %3: an administrator must remove it (sudo rm -r -- %1) "
                              "so that the helper can make the folder")
            .arg(path, what)
            .arg(uid);
    };
    if (::mkdirat(parent.get(), entry.constData(), 0700) == 0) {
        // Made just now in a folder only root can change: this is the folder just made.
        UniqueFd made(::openat(parent.get(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.valid() || ::fchown(made.get(), uid, gid) != 0 || ::fchmod(made.get(), 0700) != 0) {
            const QString reason = systemError();
            ::unlinkat(parent.get(), entry.constData(), AT_REMOVEDIR);
            return std::unexpected(QStringLiteral("cannot give %1 to uid %2: %3").arg(path).arg(uid).arg(reason));
        }
        return path;
    }
    if (errno != EEXIST)
        return std::unexpected(QStringLiteral("cannot make %1: %2").arg(path, systemError()));

    UniqueFd existing(::openat(parent.get(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!existing.valid()) {
        if (errno != ELOOP && errno != ENOTDIR)
            return std::unexpected(QStringLiteral("cannot open %1: %2").arg(path, systemError()));
        // Only to say what it is: nothing is done with it.
        struct stat entryStatus {};
        const bool link = ::fstatat(parent.get(), entry.constData(), &entryStatus, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISLNK(entryStatus.st_mode);
        return std::unexpected(removeAsAdministrator(link ? QStringLiteral("is a symbolic link") : QStringLiteral("is not a folder")));
    }
    if (::fstat(existing.get(), &st) != 0)
        return std::unexpected(QStringLiteral("cannot inspect %1: %2").arg(path, systemError()));
    if (st.st_uid != uid)
        return std::unexpected(removeAsAdministrator(QStringLiteral("belongs to uid %1").arg(st.st_uid)));
    if ((st.st_mode & 07777) != 0700)
        return std::unexpected(QStringLiteral("%1 has mode %2, which lets others in: it must be 0700 (chmod 0700 %1)")
                                   .arg(path, octal(st.st_mode)));
    return path;
}

} // namespace zenk::helper

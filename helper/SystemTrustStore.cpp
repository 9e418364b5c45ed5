#include "SystemTrustStore.h"

#include "HelperLog.h"
#include "TrustedFile.h"
#include "UniqueFd.h"

#include "platform/helperproto/NssDatabases.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::helper {

namespace {

// Requests of several users arrive on threads of their own; the store changes for one at
// a time, and update-ca-certificates never runs twice at once.
std::mutex g_storeLock;

const QRegularExpression& ownFileName()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("zenk-local-authority-uid([0-9]{1,10})\\.crt")));
    return pattern;
}

QString systemError(const QString& what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// The store's folder, opened from "/" without following links. Only root, or whoever owns
// the root of a test's system, may control a folder on the way.
std::expected<UniqueFd, QString> openStoreFolder(const SystemTrustStore& store, bool createMissing)
{
    struct stat rootStatus {};
    const QByteArray root = QDir::cleanPath(store.root).toLocal8Bit();
    if (::stat(root.constData(), &rootStatus) != 0)
        return std::unexpected(systemError(QStringLiteral("cannot inspect ") + store.root));
    return openTrustedFolder(QDir::cleanPath(store.folder()), TrustedOwner{rootStatus.st_uid}, createMissing);
}

std::expected<void, QString> update(const SystemTrustStore& store, bool fresh)
{
    if (!store.runCommand)
        return {};
    if (store.root != QLatin1String("/"))
        QDir().mkpath(store.path(QStringLiteral("/etc/ssl/certs")));
    const QStringList command = store.updateCommand(fresh);
    if (const int status = store.runCommand(command); status != 0)
        return std::unexpected(QStringLiteral("%1 ended with status %2").arg(command.first()).arg(status));
    return {};
}

std::optional<LocalAuthorityCertificate> readAt(int folder, const QByteArray& name)
{
    UniqueFd file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    QByteArray bytes(LocalAuthorityCertificate::maxPemSize + 1, Qt::Uninitialized);
    const ssize_t n = ::read(file.get(), bytes.data(), size_t(bytes.size()));
    if (n <= 0)
        return std::nullopt;
    bytes.truncate(n);
    auto read = LocalAuthorityCertificate::read(bytes);
    return read ? std::optional(*read) : std::nullopt;
}

} // namespace

QString SystemTrustStore::path(const QString& absolute) const
{
    if (root.isEmpty() || root == QLatin1String("/"))
        return absolute;
    return QDir::cleanPath(root) + absolute;
}

QString SystemTrustStore::fileName(uid_t uid)
{
    return QStringLiteral("zenk-local-authority-uid%1.crt").arg(uid);
}

QStringList SystemTrustStore::updateCommand(bool fresh) const
{
    QStringList argv{QStringLiteral("/usr/sbin/update-ca-certificates")};
    if (fresh)
        argv << QStringLiteral("--fresh");
    if (!root.isEmpty() && root != QLatin1String("/")) {
        // Everything it writes lies under the test's root; it reads the distribution's
        // own authorities, and the list of those chosen, from where they are.
        argv << QStringLiteral("--localcertsdir") << folder() << QStringLiteral("--etccertsdir")
             << path(QStringLiteral("/etc/ssl/certs")) << QStringLiteral("--hooksdir")
             << path(QStringLiteral("/etc/ca-certificates/update.d"));
    }
    return argv;
}

std::expected<QString, QString> trustLocalAuthority(const SystemTrustStore& store, uid_t uid, const QByteArray& pem,
                                                    const QDateTime& now)
{
    auto authority = LocalAuthorityCertificate::read(pem);
    if (!authority)
        return std::unexpected(QStringLiteral("refused: ") + authority.error());
    if (const auto refusal = localAuthorityRefusal(*authority, now))
        return std::unexpected(QStringLiteral("refused: the authority \"%1\" may not be trusted: %2")
                                   .arg(authority->commonName, *refusal));

    const std::lock_guard lock(g_storeLock);
    auto folder = openStoreFolder(store, true);
    if (!folder)
        return std::unexpected(folder.error());
    const QByteArray name = SystemTrustStore::fileName(uid).toLocal8Bit();
    // Hidden and without ".crt": update-ca-certificates never reads a file half written.
    const QByteArray temporary = "." + name + ".new";
    ::unlinkat(folder->get(), temporary.constData(), 0);
    {
        UniqueFd file(::openat(folder->get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0644));
        if (!file.valid())
            return std::unexpected(systemError(QStringLiteral("cannot write in ") + store.folder()));
        // The certificate as libcrypto wrote it again: nothing else of the message reaches the file.
        const bool written = ::fchmod(file.get(), 0644) == 0 && writeFromStart(file.get(), authority->pem) && ::fsync(file.get()) == 0;
        if (!written) {
            const QString error = systemError(QStringLiteral("cannot write ") + store.fileOf(uid));
            ::unlinkat(folder->get(), temporary.constData(), 0);
            return std::unexpected(error);
        }
    }
    if (::renameat(folder->get(), temporary.constData(), folder->get(), name.constData()) != 0) {
        const QString error = systemError(QStringLiteral("cannot replace ") + store.fileOf(uid));
        ::unlinkat(folder->get(), temporary.constData(), 0);
        return std::unexpected(error);
    }
    if (auto updated = update(store, false); !updated)
        return std::unexpected(updated.error());
    return store.fileOf(uid);
}

std::expected<bool, QString> removeLocalAuthority(const SystemTrustStore& store, uid_t uid)
{
    const std::lock_guard lock(g_storeLock);
    if (!QFileInfo(store.folder()).isDir())
        return false;
    auto folder = openStoreFolder(store, false);
    if (!folder)
        return std::unexpected(folder.error());
    const QByteArray name = SystemTrustStore::fileName(uid).toLocal8Bit();
    if (::unlinkat(folder->get(), name.constData(), 0) != 0) {
        if (errno == ENOENT)
            return false;
        return std::unexpected(systemError(QStringLiteral("cannot delete ") + store.fileOf(uid)));
    }
    if (auto updated = update(store, true); !updated)
        return std::unexpected(updated.error());
    return true;
}

std::expected<QMap<uid_t, LocalAuthorityCertificate>, QString> removeEveryLocalAuthority(const SystemTrustStore& store)
{
    const std::lock_guard lock(g_storeLock);
    QMap<uid_t, LocalAuthorityCertificate> removed;
    if (!QFileInfo(store.folder()).isDir())
        return removed;
    auto folder = openStoreFolder(store, false);
    if (!folder)
        return std::unexpected(folder.error());
    const int listing = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return std::unexpected(systemError(QStringLiteral("cannot list ") + store.folder()));
    }
    QStringList failures;
    bool any = false;
    while (const dirent* entry = ::readdir(entries)) {
        const QString entryName = QString::fromLocal8Bit(entry->d_name);
        const auto match = ownFileName().match(entryName);
        if (!match.hasMatch())
            continue;
        const QByteArray name = entry->d_name;
        const auto authority = readAt(folder->get(), name);
        if (::unlinkat(folder->get(), name.constData(), 0) != 0) {
            failures << systemError(QStringLiteral("cannot delete ") + store.folder() + u'/' + entryName);
            continue;
        }
        any = true;
        bool ok = false;
        const qulonglong uid = match.captured(1).toULongLong(&ok);
        if (authority && ok && uid <= std::numeric_limits<uid_t>::max())
            removed.insert(uid_t(uid), *authority);
    }
    ::closedir(entries);
    if (any) {
        if (auto updated = update(store, true); !updated)
            failures << updated.error();
    }
    if (!failures.isEmpty())
        return std::unexpected(failures.join(QStringLiteral("; ")));
    return removed;
}

std::optional<UserAccount> passwordDatabaseAccount(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return UserAccount{QString::fromLocal8Bit(found->pw_dir), found->pw_gid};
}

QStringList removeFromUsersNssDatabases(const QMap<uid_t, LocalAuthorityCertificate>& removed, const QString& certutil,
                                        const AccountLookup& account, const RunAsUser& run)
{
    QStringList failures;
    for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
        const uid_t uid = it.key();
        if (uid == 0 || it->commonName.isEmpty())
            continue;
        const std::optional<UserAccount> user = account(uid);
        if (!user || user->home.isEmpty())
            continue;
        for (const NssDatabase& database : userNssDatabases(user->home)) {
            if (!QFileInfo::exists(database.folder + QStringLiteral("/cert9.db")))
                continue;
            const int status = run(uid, *user,
                                   {certutil, QStringLiteral("-D"), QStringLiteral("-d"), database.argument(),
                                    QStringLiteral("-n"), it->commonName});
            // 255: no certificate of that name there (never added, or the user took it out).
            if (status != 0 && status != 255)
                failures << QStringLiteral("%1 for uid %2: certutil ended with status %3")
                                .arg(database.folder).arg(uid).arg(status);
        }
    }
    return failures;
}

} // namespace zenk::helper

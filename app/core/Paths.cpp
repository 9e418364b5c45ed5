/*
 * Works out the base, shared services and resources folders once from the environment and derives
 * the other application paths from them, creating folders when they are asked for. Getters for
 * folders below the base pass through under() and folder(). Privacy of the base rests on
 * makeBasePrivate when the instance is built, on folder() for new levels and on the walk in
 * makeBaseDirPrivate for what already exists. Service data outside the base goes through
 * userServicesPath, which checks ownership and modes and can refuse with an error. Folder problems
 * are printed through reportOnce, whose set of known failures is shared by all threads under a
 * mutex.
 */
#include "core/Paths.h"

#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <acl/libacl.h>
#include <fts.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString homeDir()
{
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

// $XDG_DATA_HOME when it is an absolute path (the XDG rule), else ~/.local/share.
QString dataHome()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    // Cleaning removes doubled and trailing slashes. folder() later uses the base plus "/" as a
    // prefix to tell what lies inside, so the base needs one fixed form.
    return QDir::cleanPath(homeDir() + QStringLiteral("/.local/share"));
}

QString loginName()
{
    // getpwuid returns storage that a later call may overwrite, so the name is copied into a
    // QString at once.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString findResourcesDir()
{
    const QString overridden = qEnvironmentVariable("ZENK_RESOURCES");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    // applicationDirPath needs a QCoreApplication; before one exists the link /proc/self/exe gives
    // the same folder. An executable /opt/zenk/bin/zenk leads to /opt/zenk/share/zenk.
    QString exeDir;
    if (QCoreApplication::instance())
        exeDir = QCoreApplication::applicationDirPath();
    else
        exeDir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    return QDir::cleanPath(exeDir + QStringLiteral("/../share/zenk"));
}

// Folders that already failed once, so a broken location is reported once, not on
// every call.
QMutex g_reportedMutex;
// Entries are not removed, so a location that is repaired and breaks again stays silent for the
// rest of the process. The key is usually the path; makeBasePrivate adds "#acl" to it so that its
// two different messages do not suppress each other.
QSet<QString> g_reported;

void reportOnce(const QString& path, const QString& message)
{
    QMutexLocker lock(&g_reportedMutex);
    if (g_reported.contains(path))
        return;
    g_reported.insert(path);
    std::printf("%s\n", qPrintable(message));
    std::fflush(stdout);
}

constexpr mode_t groupAndOthers = 077;

// New files and folders made inside `folder` get no access for group and others,
// whichever program makes them (SQLite, nginx, php-fpm, a library writing a cache) and
// whatever its umask: a default access list of the owner alone, which folders made
// inside inherit. One that is already there (the user's own) is left alone. Returns
// false when the file system keeps no such list.
bool inheritOwnerOnly(const char* folder)
{
    // A folder without a default list yields an empty one here, not an error, hence the count of
    // entries.
    if (acl_t existing = ::acl_get_file(folder, ACL_TYPE_DEFAULT)) {
        const int entries = ::acl_entries(existing);
        ::acl_free(existing);
        if (entries > 0)
            return true;
    }
    // Where a default list exists, it takes the place of the umask: a program that creates a file
    // with 0666 inside gets 0600. It affects only what is created later, so existing entries still
    // need tighten().
    acl_t ownerOnly = ::acl_from_text("u::rwx,g::---,o::---");
    if (!ownerOnly)
        return false;
    const bool set = ::acl_set_file(folder, ACL_TYPE_DEFAULT, ownerOnly) == 0;
    ::acl_free(ownerOnly);
    return set;
}

// Removes the group's and others' access from an entry of this user; never adds any.
bool tighten(const char* path, const struct stat& st)
{
    // The owner is checked explicitly because root could change other users' entries as well.
    // False also means "nothing to do", which lets callers add the result to a count of changes.
    if (st.st_uid != ::geteuid() || !(st.st_mode & groupAndOthers))
        return false;
    // 07777 drops the file type bits and keeps setuid, setgid and sticky: 0644 becomes 0600 and
    // 02755 becomes 02700.
    return ::chmod(path, st.st_mode & 07777 & ~groupAndOthers) == 0;
}

// {base} itself: created with mode 0700, an existing one made 0700, and the default
// access list that keeps what is made inside it private. True when it had to be tightened.
bool makeBasePrivate(const QString& base)
{
    const QByteArray bytes = QFile::encodeName(base);
    if (!QFileInfo(base).isDir()) {
        // Missing parents such as ~/.local/share get ordinary modes; only the last level is made
        // with 0700. EEXIST is accepted because another thread or process may have created it
        // since the test above.
        QDir().mkpath(QFileInfo(base).absolutePath());
        if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST) {
            reportOnce(base, QStringLiteral("Error creating application folder %1").arg(base));
            return false;
        }
    }
    struct stat st {};
    // stat and chmod both follow links, so a base that is a link to a folder is judged and
    // tightened at its target.
    const bool tightened = ::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode) && tighten(bytes.constData(), st);
    if (!inheritOwnerOnly(bytes.constData()))
        reportOnce(base + QStringLiteral("#acl"),
                   QStringLiteral("The file system of %1 keeps no default access list: files made there get "
                                  "their creator's mode until Zenk starts again (%2)")
                       .arg(base, QString::fromLocal8Bit(std::strerror(errno))));
    return tightened;
}

} // namespace

Paths::Paths()
    : m_baseDir(dataHome() + QStringLiteral("/Zenk"))
    , m_userName(loginName())
{
    QString shared = qEnvironmentVariable("ZENK_SHARED_DIR");
    if (shared.isEmpty())
        shared = QStringLiteral("/var/lib/zenk/services");
    m_sharedDir = QDir::cleanPath(shared);
    m_resourcesDir = findResourcesDir();

    // The base is passed as an argument on purpose: baseDir() would enter shared() again while its
    // static instance is still under construction.
    makeBasePrivate(m_baseDir);
}

Paths& Paths::shared()
{
    // Initialised once, even with concurrent first callers. The environment variables behind the
    // four members are therefore read a single time, and later changes to them have no effect in
    // this process.
    static Paths instance;
    return instance;
}

QString Paths::baseDir() { return shared().m_baseDir; }
QString Paths::userName() { return shared().m_userName; }

QString Paths::folder(const QString& path)
{
    // A folder that exists, also one another thread created a moment ago, is success, so
    // concurrent first calls are harmless.
    const QFileInfo info(path);
    // An existing folder is returned with whatever mode it has; tightening older folders is left
    // to makeBaseDirPrivate.
    if (info.isDir())
        return withSlash(path);
    const QString base = shared().m_baseDir;
    // The added "/" keeps a sibling such as /h/Zenk2 from counting as inside /h/Zenk. Paths
    // outside the base are made with ordinary modes.
    if (!path.startsWith(base + QLatin1Char('/'))) {
        if (!QDir().mkpath(path))
            reportOnce(path, QStringLiteral("Error creating folder %1").arg(path));
        return withSlash(path);
    }
    // Under {base}: every level made here is the user's alone.
    if (!QFileInfo(base).isDir())
        makeBasePrivate(base);
    // With the base /h/Zenk (7 characters) and the path /h/Zenk/config/php, `at` is 7 and `next`
    // 14, which makes /h/Zenk/config; then 14 and 18, which makes /h/Zenk/config/php.
    qsizetype at = base.size();
    while (at < path.size()) {
        qsizetype next = path.indexOf(QLatin1Char('/'), at + 1);
        if (next < 0)
            next = path.size();
        const QByteArray level = QFile::encodeName(path.left(next));
        // `next > at + 1` skips the empty level that a doubled or trailing slash produces.
        if (next > at + 1 && ::mkdir(level.constData(), 0700) != 0 && errno != EEXIST) {
            reportOnce(path, QStringLiteral("Error creating folder %1").arg(path));
            break;
        }
        at = next;
    }
    return withSlash(path);
}

int Paths::makeBaseDirPrivate()
{
    const QString base = baseDir();
    // Counts as 0 or 1. The walk below meets the base again, but by then its mode is already
    // tight, so it is not counted twice.
    int tightened = makeBasePrivate(base);
    // The sites folder is the user's own, with the user's modes: should it lie inside
    // {base}, it is skipped. Links are never followed, so the sites that Kestro's folder
    // links to stay as they are, and the walk stays on the file system of {base}.
    struct stat sites {};
    // The folder is recognised by device and inode, not by its text, so another spelling of the
    // path or a link to it still matches.
    const bool haveSites = ::stat(QFile::encodeName(sitesPath()).constData(), &sites) == 0;
    QByteArray root = QFile::encodeName(base);
    char* roots[] = {root.data(), nullptr};
    // FTS_NOCHDIR leaves the working directory alone, which belongs to the whole process and so to
    // its other threads too; it also keeps fts_path usable as it stands.
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!walk)
        return tightened;
    while (FTSENT* entry = ::fts_read(walk)) {
        // Folders are handled on the way down, before their contents. They come up a second time
        // afterwards with another fts_info, which neither branch takes; links and sockets are
        // passed over the same way.
        if (entry->fts_info == FTS_D) {
            if (haveSites && entry->fts_statp->st_dev == sites.st_dev && entry->fts_statp->st_ino == sites.st_ino) {
                ::fts_set(walk, entry, FTS_SKIP);
                continue;
            }
            tightened += tighten(entry->fts_path, *entry->fts_statp);
            // tighten() checks the owner itself, inheritOwnerOnly does not, so the test is made
            // here.
            if (entry->fts_statp->st_uid == ::geteuid())
                inheritOwnerOnly(entry->fts_path);
        } else if (entry->fts_info == FTS_F) {
            tightened += tighten(entry->fts_path, *entry->fts_statp);
        }
    }
    ::fts_close(walk);
    if (tightened > 0) {
        std::printf("Made %d files and folders in %s readable by this user only\n", tightened, qPrintable(base));
        std::fflush(stdout);
    }
    return tightened;
}

// Joins with one "/" because baseDir() has none at its end. The first call builds the shared
// instance, which also prepares the base folder.
static QString under(const QString& relative)
{
    return Paths::baseDir() + QLatin1Char('/') + relative;
}

QString Paths::binPath() { return folder(under(QStringLiteral("bin"))); }
QString Paths::binDirectoryURL() { return binPath(); }
// `name` may hold several levels separated by "/"; folder() creates each missing one.
QString Paths::binURL(const QString& name) { return folder(under(QStringLiteral("bin/") + name)); }
QString Paths::binTools() { return binURL(QStringLiteral("tools")); }
QString Paths::binToolsPath() { return binTools(); }
QString Paths::binScripts() { return binURL(QStringLiteral("scripts")); }
QString Paths::configRootPath() { return folder(under(QStringLiteral("config"))); }
QString Paths::configPath(const QString& name) { return folder(under(QStringLiteral("config/") + name)); }
QString Paths::kestroConfigPath() { return configPath(QStringLiteral("kestro")); }
QString Paths::kestroNginxPath() { return folder(under(QStringLiteral("config/kestro/Nginx"))); }
QString Paths::kestroCertificatesPath() { return folder(under(QStringLiteral("config/kestro/Certificates"))); }
QString Paths::nginxConfigPath() { return configPath(QStringLiteral("nginx")); }
QString Paths::fpmConfigPath() { return configPath(QStringLiteral("fpm")); }
QString Paths::phpConfigPath() { return configPath(QStringLiteral("php")); }
QString Paths::phpVersionConfigPath(const QString& version)
{
    return folder(under(QStringLiteral("config/php/") + version));
}
QString Paths::servicesConfigPath() { return configPath(QStringLiteral("services")); }
QString Paths::dnsmasqConfigPath() { return configPath(QStringLiteral("dnsmasq")); }
QString Paths::certificatesConfigPath() { return configPath(QStringLiteral("certificates")); }
QString Paths::nvmConfigPath() { return configPath(QStringLiteral("nvm")); }
QString Paths::logPath() { return folder(under(QStringLiteral("Log"))); }
QString Paths::mailLogPath() { return folder(under(QStringLiteral("Log/mail"))); }
QString Paths::pidPath() { return folder(under(QStringLiteral(".pid"))); }
QString Paths::devtoolsDataPath() { return folder(under(QStringLiteral("devtools"))); }
QString Paths::aiWidgetPath() { return folder(under(QStringLiteral("zenk-ai-widget"))); }

// Unless {shared} is configured to lie below the base, folder() takes its mkpath branch here, so
// the 0700 rule does not apply to it.
QString Paths::sharedServicesPath() { return folder(shared().m_sharedDir); }

std::expected<QString, QString> Paths::userServicesPath()
{
    const QString parent = shared().m_sharedDir;
    const uid_t uid = ::getuid();
    const QString path = parent + QLatin1Char('/') + QString::number(uid);
    // The error is returned on each refused call, but printed only the first time for this path,
    // even if a later reason differs.
    auto refuse = [&](const QString& reason) -> std::expected<QString, QString> {
        const QString message = QStringLiteral("Refusing the services folder %1: %2").arg(path, reason);
        reportOnce(path, message);
        return std::unexpected(message);
    };
    // Called only to create {shared} when it is missing. Its result says nothing about success, so
    // the checks below decide.
    sharedServicesPath();
    struct stat st {};
    const QByteArray parentBytes = QFile::encodeName(parent);
    // lstat looks at the entry itself, so a {shared} that is a symbolic link is refused as well.
    if (::lstat(parentBytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("%1 is not a folder").arg(parent));
    // Root's folder with mode 1777 passes, since the sticky bit stops users from renaming each
    // other's entries; 0777 is refused. Without this test the checks on the user's own folder
    // would mean little, as somebody could swap it afterwards.
    if ((st.st_uid != 0 && st.st_uid != uid) || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)))
        return refuse(QStringLiteral("other users may rename what is in %1").arg(parent));

    const QByteArray bytes = QFile::encodeName(path);
    // mkdir never follows a link and fails on anything already there: what stands at the
    // path afterwards is checked either way.
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST)
        return refuse(QString::fromLocal8Bit(strerror(errno)));
    // Again lstat, so that a link is seen as a link and not as the folder it points to.
    if (::lstat(bytes.constData(), &st) != 0)
        return refuse(QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return refuse(QStringLiteral("it is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("it is not a folder"));
    if (st.st_uid != uid)
        return refuse(QStringLiteral("it belongs to uid %1").arg(st.st_uid));
    // A folder that is too open is refused, not tightened. The mode is printed as four octal
    // digits, for example 0755.
    if (st.st_mode & 077)
        return refuse(QStringLiteral("its mode %1 gives group or others access (0700 expected)")
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return withSlash(path);
}

std::expected<QString, QString> Paths::sharedServicePath(const QString& name)
{
    // This must come before folder(): on a refusal nothing may be created below the path. The
    // value ends with "/", so the name is simply appended. New levels get ordinary modes, but the
    // 0700 folder above them keeps other users out.
    auto base = userServicesPath();
    if (!base)
        return base;
    return folder(*base + name);
}

std::expected<QString, QString> Paths::typesenseDataPath()
{
    auto base = userServicesPath();
    if (!base)
        return base;
    // Both levels, typesense and data, are made by the one call.
    return folder(*base + QStringLiteral("typesense/data"));
}

QString Paths::expandTilde(const QString& path)
{
    if (path == QStringLiteral("~"))
        return homeDir();
    // mid(1) keeps the slash: with the home /home/u, "~/a" becomes /home/u/a. A form such as
    // "~bob/a" is returned unchanged.
    if (path.startsWith(QStringLiteral("~/")))
        return homeDir() + path.mid(1);
    return path;
}

QString Paths::sitesPath()
{
    // Read on each call, unlike the base folder, so a changed setting takes effect without a
    // restart. An empty stored text counts as none.
    const std::optional<QString> stored = UserDefaults::stringValue(QStringLiteral("zenk_sites_path"));
    if (stored && !stored->isEmpty())
        return expandTilde(*stored);
    return homeDir() + QStringLiteral("/Zenk");
}

QString Paths::ensureSitesDirectory(const std::optional<QString>& path)
{
    const QString target = path ? expandTilde(*path) : sitesPath();
    // Anything that exists at the target, even a plain file, means nothing is created. The path is
    // returned in every case, so it does not prove that a folder is there.
    if (!QFileInfo::exists(target) && !QDir().mkpath(target)) {
        std::printf("Error creating sites directory: cannot create %s\n", qPrintable(target));
        std::fflush(stdout);
    }
    return target;
}

QString Paths::resourcesDir() { return shared().m_resourcesDir; }

QString Paths::bundledResourcePath(const QString& name)
{
    return resourcesDir() + QLatin1Char('/') + name;
}

QString Paths::bundledKestroScriptPath(const QString& name)
{
    // `name` comes without the extension: "server" gives {resources}/kestro/server.php.
    return resourcesDir() + QStringLiteral("/kestro/") + name + QStringLiteral(".php");
}

QString Paths::dumpLoaderPath() { return bundledKestroScriptPath(QStringLiteral("dump-loader")); }
QString Paths::kestroServerScriptPath() { return bundledKestroScriptPath(QStringLiteral("server")); }

void Filesystem::installFile(const QString& source, const QString& folder, const QString& name)
{
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return;
    const QString target = withSlash(folder) + name;
    const QFileInfo existing(target);
    // exists() follows links and is false for one whose target is gone; isSymLink() catches that
    // case.
    if (existing.exists() || existing.isSymLink()) {
        // A link to a folder is removed as a link. Only a real folder is deleted with its
        // contents, so nothing outside `folder` is emptied through a link.
        const bool removed = existing.isDir() && !existing.isSymLink() ? QDir(target).removeRecursively()
                                                                       : QFile::remove(target);
        if (!removed)
            return;
    }
    // QFile::copy does not overwrite, which is why the old item has to be gone first.
    if (!QFile::copy(source, target))
        return;
    // Set explicitly, so the copy ends up executable and writable by its owner whatever mode the
    // source had.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther);
}

} // namespace zenk

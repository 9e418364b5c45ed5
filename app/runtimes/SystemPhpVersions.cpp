/*
 * Finds PHP builds in the system folders and keeps symbolic links to them in the bin folder.
 * linkIntoBinFolder() passes what available() finds to linkInto(), which walks the whole catalogue
 * and not just the found builds, so that it also meets links whose build is gone. The links are
 * the only record: isSystemBuild() answers by looking at where one points.
 */
#include "runtimes/SystemPhpVersions.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "runtimes/PhpVersion.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zenk {

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    // isFile() is needed because folders usually carry the executable bit as well.
    return info.exists() && info.isFile() && info.isExecutable();
}

// A link we made: it points at a php or php-fpm binary of the system folders.
bool isSystemLink(const QString& path, const QString& cliFolder, const QString& fpmFolder)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return false;
    // The target is compared as a path and need not exist, so a link left dangling by a removed
    // package is still recognised and can be cleaned up.
    const QString target = info.symLinkTarget();
    return target.startsWith(cliFolder + QStringLiteral("/php")) || target.startsWith(fpmFolder + QStringLiteral("/php-fpm"));
}

} // namespace

QList<SystemPhpVersions::Build> SystemPhpVersions::available(const QString& cliFolder, const QString& fpmFolder)
{
    QList<Build> builds;
    for (PhpVersion* version : PhpVersion::catalogue()) {
        const QString v = version->version();
        const Build build{v, cliFolder + QStringLiteral("/php") + v, fpmFolder + QStringLiteral("/php-fpm") + v};
        // Both binaries are required; a version with php but no php-fpm is not offered.
        if (isExecutableFile(build.cli) && isExecutableFile(build.fpm))
            builds.append(build);
    }
    return builds;
}

QStringList SystemPhpVersions::linkInto(const QString& binFolder, const QList<Build>& builds, const QString& cliFolder,
                                        const QString& fpmFolder)
{
    // The lambda hides the function of the same name, so the call inside needs the zenk:: prefix
    // to reach it.
    const auto isSystemLink = [&](const QString& path) { return zenk::isSystemLink(path, cliFolder, fpmFolder); };
    QStringList served;
    for (PhpVersion* version : PhpVersion::catalogue()) {
        const QString digits = version->versionDigits();
        const QString cli = binFolder + QStringLiteral("php") + digits;
        const QString fpm = cli + QStringLiteral("-fpm");
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const Build& b) { return b.version == version->version(); });

        // A system build that is gone leaves no dangling version behind.
        if (build == builds.end()) {
            // Only system links go; a downloaded file or a link to some other place under these
            // names stays.
            for (const QString& link : {cli, fpm}) {
                if (isSystemLink(link))
                    QFile::remove(link);
            }
            continue;
        }
        // One regular file is enough to treat the version as downloaded. Neither name is then
        // touched, so a downloaded php82 does not get a new link to the system's php-fpm beside
        // it.
        const bool downloaded = (QFileInfo::exists(cli) && !QFileInfo(cli).isSymLink())
                                || (QFileInfo::exists(fpm) && !QFileInfo(fpm).isSymLink());
        if (downloaded)
            continue;
        bool ok = true;
        for (const auto& [link, target] : {std::pair{cli, build->cli}, std::pair{fpm, build->fpm}}) {
            // A correct link is kept, so a repeated run changes nothing.
            if (QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() == target)
                continue;
            if (QFileInfo(link).isSymLink() && !isSystemLink(link)) {
                ok = false;  // someone else's link: left alone
                continue;
            }
            // Here the name is either free or an outdated system link. QFile::link() does not
            // overwrite, so the old link has to go first.
            QFile::remove(link);
            if (!QFile::link(target, link)) {
                logLine(QStringLiteral("[PHP] cannot link %1 to %2").arg(link, target));
                ok = false;
            }
        }
        // One failed link keeps the version off the list, even if the other was made.
        if (ok)
            served.append(version->version());
    }
    return served;
}

QStringList SystemPhpVersions::linkIntoBinFolder()
{
    const QStringList served = linkInto(Paths::binPath(), available());
    if (!served.isEmpty())
        logLine(QStringLiteral("[PHP] the system's PHP serves version(s) %1").arg(served.join(QStringLiteral(", "))));
    return served;
}

bool SystemPhpVersions::isSystemBuild(const QString& version, const QString& binFolder)
{
    const QString folder = binFolder.isEmpty() ? Paths::binPath() : binFolder;
    // Only the php link is examined, not the php-fpm one. The folders are the same as the defaults
    // linkIntoBinFolder() works with.
    return isSystemLink(folder + QStringLiteral("php") + PhpVersion::digits(version), QStringLiteral("/usr/bin"),
                        QStringLiteral("/usr/sbin"));
}

} // namespace zenk

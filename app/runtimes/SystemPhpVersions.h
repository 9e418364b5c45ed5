#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zenk {

// The distribution's PHP packages offered as installed versions: a pair of
// /usr/bin/php<M.m> and /usr/sbin/php-fpm<M.m> for a version of the catalogue is linked
// into the bin folder as php<MM> and php<MM>-fpm, the names every other part of the
// product runs. A build of the same version installed from the download host (regular
// files of those names) always wins; links whose system build went away are removed.
class SystemPhpVersions {
public:
    SystemPhpVersions() = delete;

    struct Build {
        QString version;  // "8.2"
        QString cli;      // /usr/bin/php8.2
        QString fpm;      // /usr/sbin/php-fpm8.2
        bool operator==(const Build&) const = default;
    };

    // The catalogue versions the machine provides, newest first.
    static QList<Build> available(const QString& cliFolder = QStringLiteral("/usr/bin"),
                                  const QString& fpmFolder = QStringLiteral("/usr/sbin"));

    // Makes the links in `binFolder` (ends with "/"); returns the versions now served by
    // a system build.
    // Links count as system links when they point into `cliFolder` or `fpmFolder`.
    static QStringList linkInto(const QString& binFolder, const QList<Build>& builds,
                                const QString& cliFolder = QStringLiteral("/usr/bin"),
                                const QString& fpmFolder = QStringLiteral("/usr/sbin"));
    // linkInto(Paths::binPath(), available()).
    static QStringList linkIntoBinFolder();

    // Whether {bin}/php<MM> of the version is a link to a system build (such a build is
    // updated by the distribution, not by the download host).
    static bool isSystemBuild(const QString& version, const QString& binFolder = QString());
};

} // namespace zenk

// The global PHP switch: which installed version "php" and the shared FPM sockets mean.
#include "startup/Zenk.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "runtimes/FpmServiceControl.h"
#include "runtimes/PhpVersion.h"
#include "platform/Log.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zenk {

namespace {

// Replaces whatever is at `link` (file, link, dangling link) by a symbolic link to
// `target`; the error text when the link can't be made.
std::optional<QString> relink(const QString& link, const QString& target)
{
    const QByteArray linkPath = QFile::encodeName(link);
    ::unlink(linkPath.constData());  // a missing file is fine
    if (::symlink(QFile::encodeName(target).constData(), linkPath.constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

} // namespace

void Zenk::switchGlobalPhp(const QString& version)
{
    // The version names files and links in the base folder: only "<major>.<minor>".
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]+\\.[0-9]+$"));
    if (!versionPattern.match(version).hasMatch()) {
        logLine(QStringLiteral("Unable to switch PHP: '%1' is not a PHP version").arg(version));
        return;
    }
    UsageAnalytics::shared().track(QStringLiteral("use_php"), {{QStringLiteral("version"), version}});
    UsageAnalytics::shared().flush();

    UserDefaults::setValue(QStringLiteral("activeVersion"), version);

    FpmServiceControl::restartOrAdd(version);
    FpmServiceControl::removeUnneeded();
    linkGlobalPhp(version);
}

bool Zenk::linkGlobalPhp(const QString& version)
{
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]+\\.[0-9]+$"));
    if (!versionPattern.match(version).hasMatch())
        return false;
    const QString digits = PhpVersion::digits(version);
    const QString base = Paths::baseDir();
    const QString bin = Paths::binPath();  // created when missing
    if (const auto error = relink(bin + QStringLiteral("php"), bin + QStringLiteral("php") + digits)) {
        logLine(QStringLiteral("Unable to create symbolic link for PHP"));
        logLine(*error);
    }
    if (const auto error = relink(base + QStringLiteral("/zenk.sock"), base + QStringLiteral("/zenk") + digits + QStringLiteral(".sock"))) {
        logLine(QStringLiteral("Unable to create symbolic link"));
        logLine(*error);
    }
    if (const auto error = relink(base + QStringLiteral("/zenk-debug.sock"),
                                  base + QStringLiteral("/zenk-debug") + digits + QStringLiteral(".sock"))) {
        logLine(QStringLiteral("Unable to create symbolic link"));
        logLine(*error);
    }
    return true;
}

} // namespace zenk

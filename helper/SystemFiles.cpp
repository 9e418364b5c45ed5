#include "SystemFiles.h"

#include "ChildReaper.h"
#include "HelperLog.h"

#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zenk::helper {

void removeSudoersFile(const QString& path)
{
    QFile::remove(path);
}

void ensureResolverFile(const QString& path, bool redirected)
{
    if (QFileInfo::exists(path))
        return; // whatever it holds stays
    if (!redirected && !QFileInfo(QStringLiteral("/run/systemd/resolve")).isDir()) {
        logLine(QStringLiteral("systemd-resolved is not running: no resolver entry for the test domain"));
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        logLine(QStringLiteral("error creating resolver directory: cannot create %1").arg(folder));
    const QByteArray content = "[Resolve]\nDNS=127.0.0.1\nDomains=~test\n";
    if (auto saved = saveToFile(path, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::ReadOther);
        !saved) {
        logLine(QStringLiteral("error creating resolver file: ") + saved.error());
        return;
    }
    if (!redirected) {
        // resolved reads drop-ins at start only.
        SpawnRequest restart;
        restart.argv = {QStringLiteral("/usr/bin/systemctl"), QStringLiteral("try-restart"),
                        QStringLiteral("systemd-resolved.service")};
        restart.environment = {QStringLiteral("PATH=/usr/bin:/bin")};
        if (auto spawned = ChildReaper::shared().spawn(restart, {}); !spawned)
            logLine(QStringLiteral("could not restart systemd-resolved: ") + spawned.error());
    }
}

} // namespace zenk::helper

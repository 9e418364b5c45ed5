/*
 * Runs a list of PHP installs as a chain: downloadVersions installs the first version and calls
 * itself with the rest when that one succeeds. Installer callbacks may come from any thread, so
 * each state change goes through runOnMain and first checks that the manager still exists. The
 * fields set there, together with the list given to setVersions, feed the label and the overall
 * fraction. downloadVersions does not fill that list itself, so setVersions has to be called with
 * the full list for the overall progress to leave 0.
 */
#include "PhpVersionsManager.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "runtimes/PhpVersion.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zenk {

PhpVersionsManager::PhpVersionsManager(Installer installer, QObject* parent)
    : QObject(parent), m_installer(std::move(installer))
{
}

void PhpVersionsManager::setVersions(const QList<PhpVersion*>& versions)
{
    m_versions = versions;
    emit versionsChanged();
    emit overallProgressChanged();
}

QStringList PhpVersionsManager::versionNames() const
{
    QStringList names;
    for (const PhpVersion* version : m_versions)
        names.append(version->version());
    return names;
}

QString PhpVersionsManager::downloadingVersionName() const
{
    // The QPointer turns null when the PhpVersion is destroyed, so the name then falls back to an
    // empty string.
    return m_downloadingVersion ? m_downloadingVersion->version() : QString();
}

QString PhpVersionsManager::downloadLabel() const
{
    if (!m_downloadingVersion)
        return QStringLiteral("Preparing download…");
    return QStringLiteral("Downloading PHP ") + m_downloadingVersion->version() + QStringLiteral("…");
}

double PhpVersionsManager::overallProgress() const
{
    if (!m_downloadingVersion)
        return 0;
    return overallProgress(versionNames(), m_downloadingVersion->version(), m_downloadingVersion->downloadingCli(),
                           m_downloadProgress);
}

double PhpVersionsManager::overallProgress(const QStringList& versions, const QString& downloadingVersion,
                                           bool downloadingCli, double progress)
{
    if (downloadingVersion.isEmpty())
        return 0;
    const qsizetype index = versions.indexOf(downloadingVersion);
    if (index < 0)
        return 0;
    // With versions 8.2 and 8.3, and 8.3 halfway through its command-line file, within is 0.25 and
    // the result (1 + 0.25) / 2 = 0.625. Halfway through the FPM file, within is 0.75 and the
    // result 0.875.
    const double within = downloadingCli ? progress * 0.5 : 0.5 + progress * 0.5;
    const double count = versions.size() < 2 ? 1.0 : double(versions.size());
    return (double(index) + within) / count;
}

void PhpVersionsManager::setDownloadingVersion(PhpVersion* version)
{
    if (m_downloadingVersion == version)
        return;
    // Only the current version may drive the ring, so the previous version's signal is dropped
    // first. The signal matters because a switch from the command-line file to the FPM file moves
    // the fraction by half a share.
    QObject::disconnect(m_cliConnection);
    m_downloadingVersion = version;
    if (version)
        m_cliConnection = connect(version, &PhpVersion::downloadingCliChanged, this, &PhpVersionsManager::overallProgressChanged);
    emit downloadingVersionChanged();
    emit overallProgressChanged();
}

void PhpVersionsManager::setDownloadProgress(double value)
{
    m_downloadProgress = value;
    emit downloadProgressChanged();
    emit overallProgressChanged();
}

void PhpVersionsManager::downloadVersions(const QList<PhpVersion*>& versions, std::function<void(bool)> completion)
{
    // This also ends the recursion: after the last version succeeds, rest is empty and the caller
    // gets true.
    if (versions.isEmpty()) {
        completion(true);
        return;
    }
    PhpVersion* version = versions.first();
    QPointer<PhpVersionsManager> self(this);
    runOnMain([self, version] {
        if (self)
            self->setDownloadingVersion(version);
    });
    const QList<PhpVersion*> rest = versions.mid(1);
    // The name is copied now so that the failure line can be logged from the installer's thread
    // without touching the version object.
    const QString name = version->version();
    m_installer(
        version,
        [self](double fraction) {
            runOnMain([self, fraction] {
                if (self)
                    self->setDownloadProgress(fraction);
            });
        },
        [self, rest, name, completion](bool ok) {
            if (!ok) {
                logLine(QStringLiteral("Download of PHP version ") + name + QStringLiteral(" failed."));
                // A failure is reported on whichever thread the installer used, while success
                // after a non-empty list arrives through runOnMain.
                completion(false);
                return;
            }
            // The next version starts from the main thread, where the manager lives.
            runOnMain([self, rest, completion] {
                if (self)
                    self->downloadVersions(rest, completion);
            });
        });
}

} // namespace zenk

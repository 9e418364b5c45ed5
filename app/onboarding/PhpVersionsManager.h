#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "runtimes/PhpVersion.h"

#include <functional>

namespace zenk {



// Downloads the first-run PHP versions strictly one after another, in list order, and
// publishes which one is on the way and how far its current file has come. Published
// fields change on the main thread only.
class PhpVersionsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList versionNames READ versionNames NOTIFY versionsChanged)
    Q_PROPERTY(QString downloadingVersionName READ downloadingVersionName NOTIFY downloadingVersionChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY overallProgressChanged)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY downloadingVersionChanged)
    Q_PROPERTY(bool hasDownloadingVersion READ hasDownloadingVersion NOTIFY downloadingVersionChanged)
public:
    // Installs one version: progress fractions of the file on the way (any thread), then
    // the completion exactly once (any thread).
    using Installer = std::function<void(PhpVersion* version, std::function<void(double)> progress,
                                         std::function<void(bool)> completion)>;

    explicit PhpVersionsManager(Installer installer, QObject* parent = nullptr);

    const QList<PhpVersion*>& versions() const { return m_versions; }
    void setVersions(const QList<PhpVersion*>& versions);
    QStringList versionNames() const;
    PhpVersion* downloadingVersion() const { return m_downloadingVersion.data(); }
    QString downloadingVersionName() const;
    bool hasDownloadingVersion() const { return !m_downloadingVersion.isNull(); }
    double downloadProgress() const { return m_downloadProgress; }
    // "Downloading PHP 8.2…", or "Preparing download…" before the first version starts.
    QString downloadLabel() const;

    // The fraction of the whole PHP phase that the ring shows.
    double overallProgress() const;
    // Each version takes an equal share; within it the command-line executable the first
    // half and the FPM executable the second. A version not in the list gives 0.
    static double overallProgress(const QStringList& versions, const QString& downloadingVersion, bool downloadingCli,
                                  double progress);

    // Calls `completion` once: true when every version installed, false at the first
    // failure (the rest are not tried). An empty list completes at once, on this thread.
    void downloadVersions(const QList<PhpVersion*>& versions, std::function<void(bool)> completion);

signals:
    void versionsChanged();
    void downloadingVersionChanged();
    void downloadProgressChanged();
    void overallProgressChanged();

private:
    void setDownloadingVersion(PhpVersion* version);
    void setDownloadProgress(double value);

    Installer m_installer;
    QList<PhpVersion*> m_versions;
    QPointer<PhpVersion> m_downloadingVersion;
    QMetaObject::Connection m_cliConnection;
    double m_downloadProgress = 0;
};

} // namespace zenk

#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// One PHP minor version ("8.4") that the product can run: a pair of executables in the
// product's bin folder ({bin}/php84 and {bin}/php84-fpm), the build installed and the
// state of a running download. The record's identity is `version`.
//
// The records live in one catalogue (`PhpVersion::catalogue()`), created on first use
// and kept for the life of the process; every list of PHP versions in the application
// derives from it and keeps its order. Observable fields change on the main thread.
class PhpVersion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool downloading READ downloading WRITE setDownloading NOTIFY downloadingChanged)
    Q_PROPERTY(bool downloadingCli READ downloadingCli WRITE setDownloadingCli NOTIFY downloadingCliChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress WRITE setDownloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable WRITE setUpdateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool isInstalled READ isInstalled)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
public:
    // Reads the persisted full release ("installed_" + V) and build number
    // ("installed_internal_" + V; absent, 0 or 1 give 1).
    explicit PhpVersion(const QString& version, const std::optional<QString>& completeVersion = std::nullopt,
                        QObject* parent = nullptr);

    bool downloading() const { return m_downloading; }
    void setDownloading(bool value);
    bool downloadingCli() const { return m_downloadingCli; }
    void setDownloadingCli(bool value);
    double downloadProgress() const { return m_downloadProgress; }
    void setDownloadProgress(double value);
    bool updateAvailable() const { return m_updateAvailable; }
    void setUpdateAvailable(bool value);

    QString version() const { return m_version; }
    std::optional<QString> completeVersion() const { return m_completeVersion; }
    // "8.4" → "84": names the binaries, sockets and per-version folders.
    QString versionDigits() const { return digits(m_version); }

    // The installed build number sent to the update API; 1 when nothing is known.
    qint64 internalVersion() const { return m_internalVersion; }
    // Memory only; the installer persists "installed_internal_" + V itself.
    void setInternalVersion(qint64 value) { m_internalVersion = value; }

    // The full release of the installed build (8.4.12). Every assignment is persisted
    // under "installed_" + V; none removes the key.
    std::optional<QString> installedVersion() const { return m_installedVersion; }
    void setInstalledVersion(const std::optional<QString>& value);

    // Why the last install, update or delete of this version did not happen, as a
    // sentence for the user ("Zenk couldn't install PHP 8.6: …"); empty when it did or
    // while a new one runs. Memory only.
    QString failure() const { return m_failure; }
    void setFailure(const QString& value);

    // Both {bin}/php{MM} and {bin}/php{MM}-fpm exist as files. Computed on every read.
    bool isInstalled() const;

    // {bin}/php{MM} and {bin}/php{MM}-fpm.
    QString cliBinaryPath() const;
    QString fpmBinaryPath() const;

    static QString digits(const QString& version);

    // The catalogue, newest first: 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4.
    static const QList<PhpVersion*>& catalogue();
    // The catalogue entry with that version text, or null.
    static PhpVersion* find(const QString& version);

signals:
    void downloadingChanged(bool value);
    void downloadingCliChanged(bool value);
    void downloadProgressChanged(double value);
    void updateAvailableChanged(bool value);
    void installedVersionChanged(const std::optional<QString>& value);
    void failureChanged(const QString& value);

private:
    bool m_downloading = false;
    bool m_downloadingCli = false;
    double m_downloadProgress = 0;
    bool m_updateAvailable = false;
    QString m_version;
    std::optional<QString> m_completeVersion;
    qint64 m_internalVersion = 1;
    std::optional<QString> m_installedVersion;
    QString m_failure;
};

// The catalogue filtered by isInstalled, in catalogue order.
QList<PhpVersion*> installedPhpVersions();

// "8.5" when it is installed, else the first installed version of the catalogue, else "8.5".
QString defaultPhpVersion();

// The active version: the text stored under "activeVersion", else defaultPhpVersion().
// Read afresh at every call.
QString currentPhpVersion();

// Path of the highest installed PHP binary whose version lies within the bounds
// ({bin}/php82). Fails with "Invalid version format. Please provide a valid version
// number." when a bound is not a plain decimal number, and with "Please install PHP
// version " + maximum + " and try again." when no installed version qualifies.
std::expected<QString, QString> phpBinaryPath(const QString& minimumVersion, const QString& maximumVersion);
std::optional<QString> phpBinaryPathIfInstalled(const QString& minimumVersion, const QString& maximumVersion);

} // namespace zenk

#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk {

// Keeps the framework's project installer ({bin}/torvane) current: asks the web API
// whether a newer build exists, downloads it over the shipped one and remembers the
// installed version ("installed_resource_torvane") and build
// ("installed_resource_internal_torvane"). Main thread only; callbacks arrive there.
class TorvaneInstallerManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(CheckState checkState READ checkState NOTIFY checkStateChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
public:
    // What the last update check found out: nothing yet (none answered), asking, an
    // answer, or no answer (unreachable API, an answer that is not the expected JSON).
    // `updateAvailable` is false after a failed check, which does not mean "up to date".
    enum class CheckState { unknown, checking, answered, failed };
    Q_ENUM(CheckState)

    static TorvaneInstallerManager& shared();

    // The version of the installer that ships with the application.
    static constexpr const char* shippedVersion = "5.13.0";

    bool downloading() const { return m_downloading; }
    double downloadProgress() const { return m_downloadProgress; }
    bool updateAvailable() const { return m_updateAvailable; }
    QString version() const { return m_version; }
    // The installed build sent to the API; 1 when nothing is known.
    qint64 internalVersion() const { return m_internalVersion; }
    CheckState checkState() const { return m_checkState; }
    // Why the last download did not put a new installer in place, as a sentence for the
    // user; empty when it did or while one runs.
    QString failure() const { return m_failure; }

    // GET {api}/api/resource-update/torvane/{internalVersion}/ → the body as text.
    void fetchResourceInfo(std::function<void(std::optional<QString> text, QString error)> done);
    // Always asks; every failure prints, clears `updateAvailable` and gives false.
    void checkForUpdates(std::function<void(bool)> done = {});
    // Downloads {host}/resources/torvane onto {bin}/torvane, then refreshes the recorded
    // version and build. The completion (optional) gets true when the new installer is
    // in place and its information recorded.
    void download(std::function<void(bool)> completion = {});
    // One transfer onto `destination` (atomic, mode 0755, only for a complete 200
    // answer whose sha256 matches `expectedSha256` when one is given).
    void downloadFile(const QUrl& from, const QString& destination, std::function<void(bool)> completion,
                      std::function<void(double)> progress = {},
                      const std::optional<QString>& expectedSha256 = std::nullopt);
    void refreshInstalledInfo(std::function<void(bool)> completion = {});

    // Re-reads the recorded build (for tests that change the settings).
    void reloadSettings();

signals:
    void downloadingChanged(bool value);
    void downloadProgressChanged(double value);
    void updateAvailableChanged(bool value);
    void checkStateChanged();
    void failureChanged();

private:
    TorvaneInstallerManager();
    void setDownloading(bool value);
    void setDownloadProgress(double value);
    void setUpdateAvailable(bool value);
    void setCheckState(CheckState state);
    void setFailure(const QString& value);

    bool m_downloading = false;
    double m_downloadProgress = 0;
    bool m_updateAvailable = false;
    QString m_version = QString::fromLatin1(shippedVersion);
    qint64 m_internalVersion = 1;
    CheckState m_checkState = CheckState::unknown;
    QString m_failure;
    QString m_downloadFailure;  // the last transfer's reason, for `failure`
};

} // namespace zenk

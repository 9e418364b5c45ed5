#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <utility>

namespace zenk {

class BundledToolUpdater;

// The widget folder's ".state.json".
struct WidgetState {
    std::optional<QString> active;
    std::optional<QString> previous;
    qint64 remoteInternalVersion = 0;
    std::optional<QString> seedChecksum;  // SHA-256 of the application's archive last seeded or judged older
    QStringList rejected;
    QJsonObject toJson() const;
    static std::optional<WidgetState> fromJson(const QJsonObject& object);
    bool operator==(const WidgetState&) const = default;
};

// The studio's page widget (the script bundle served pages load, entry "zenk-ai.js"):
// seeded at launch from the application's "zenk-ai-widget.zip" unless the installed copy
// is newer, updated from the update endpoint during the tool updater's checks, rolled
// back when its entry file has gone, and pointed at by the configuration's
// aiAssistant.assetPath / previousAssetPath.
//
// Remote archives must match their announced checksum and carry a valid Ed25519
// signature by the tool signing key, like the tools' own; the application's archive is
// trusted as the application is.
class WidgetUpdater : public QObject {
    Q_OBJECT
public:
    static inline const QString archiveName = QStringLiteral("zenk-ai-widget");
    static inline const QString remoteName = QStringLiteral("zenk-devtools-widget");
    static inline const QString entryFile = QStringLiteral("zenk-ai.js");

    // The widget folder, the folder with "zenk-ai-widget.zip", the dev-mode marker file,
    // and the tool updater whose endpoint, downloads and signing key it uses.
    WidgetUpdater(QString widgetFolder, QString resourcesFolder, QString devModeMarker, BundledToolUpdater& tools,
                  QObject* parent = nullptr);
    // {base}/zenk-ai-widget with the application's resources and {base}/.dev-mode.
    static WidgetUpdater& shared();

    const QString& folder() const { return m_folder; }
    WidgetState loadState() const;
    void saveState(const WidgetState& state) const;
    QString versionFolder(const QString& version) const;
    // Installed: "zenk-ai.js" is in the version's folder.
    bool hasEntry(const QString& version) const;

    // Launch: seed from the application's archive (unless unchanged or older than what
    // is installed), check the active version, write the paths to the configuration.
    void seedFromBundle();
    // Writes the active and previous folders into the configuration when they differ.
    void syncWidgetPathsToConfig();
    // One update check; false when it failed. Blocking: call it from the tool
    // updater's check pass.
    bool checkForUpdate();
    // The active version; none in dev mode or without a readable state.
    std::optional<QString> installedBundleVersion() const;
    // The studio message telling pages that run an older bundle about the installed one;
    // none when the page's version is current (or nothing is installed).
    std::optional<QJsonObject> bundleMessageFor(const QString& pageVersion) const;

    void verifyActiveWidget();
    void rollback();

signals:
    // After each activation: {"type": "devtools.bundle", "version"} for every studio page.
    void bundleActivated(const QJsonObject& message);

private:
    bool devMode() const;
    void removeStaging() const;
    // The staged folder and the archive's version.
    std::expected<std::pair<QString, QString>, QString> stageArchive(const QString& archive,
                                                                     const std::optional<QString>& expectedChecksum);
    std::expected<void, QString> installStaged(const QString& staged, const QString& version);
    void activate(const QString& version, WidgetState& state);
    void pruneVersions(const WidgetState& state) const;
    void rollbackLocked();

    QString m_folder;
    QString m_resourcesFolder;
    QString m_devModeMarker;
    BundledToolUpdater& m_tools;
    // Serialises the changes of the active version made outside the seeding.
    QMutex m_queue;
};

} // namespace zenk

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// The "Choose Your Sites Folder" step: the default folder or one of the user's own, the
// count of project folders already in it, and on Continue the choice stored in the user
// default "zenk_sites_path", on disk and in the parked folders of the local-site
// configuration. Main thread; only the count runs on a worker.
class SitesPathModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sitesPath READ sitesPath NOTIFY changed)
    Q_PROPERTY(bool useDefaultPath READ useDefaultPath NOTIFY changed)
    Q_PROPERTY(int detectedSitesCount READ detectedSitesCount NOTIFY changed)
    Q_PROPERTY(bool isDetectingSites READ isDetectingSites NOTIFY changed)
    Q_PROPERTY(QString folderText READ folderText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool showsStatusRow READ showsStatusRow NOTIFY changed)
public:
    // Asks the user for a folder; none when the dialog was cancelled.
    using FolderChooser = std::function<std::optional<QString>()>;
    // Whether a site driver serves the folder (path, name).
    using SiteDetector = std::function<bool(const QString& path, const QString& name)>;
    // The flow's step binding: Continue moves on to the setup step through it.
    using ContinueHandler = std::function<void()>;

    SitesPathModel(bool kestroDetected, ContinueHandler onContinue, QObject* parent = nullptr);

    void setFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }
    void setSiteDetector(SiteDetector detector) { m_detector = std::move(detector); }
    // Runs after the choice is saved (the flow passes the Kestro migration).
    void setMigration(std::function<void(bool)> migration) { m_migration = std::move(migration); }

    QString sitesPath() const { return m_sitesPath; }
    bool useDefaultPath() const { return m_useDefaultPath; }
    int detectedSitesCount() const { return m_detectedSitesCount; }
    bool isDetectingSites() const { return m_isDetectingSites; }
    // "No folder selected" or the folder.
    QString folderText() const;
    // "2 projects detected", "1 project detected", or "" while nothing counts.
    QString statusText() const;
    bool showsStatusRow() const { return !m_sitesPath.isEmpty(); }

    // "~/Zenk" expanded.
    static QString defaultFolder();
    // A parked-folder entry: the path with one trailing "/".
    static QString parkedEntry(const QString& path);
    static QString countText(int count);

    // The step came on screen: records its event and counts the shown folder.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void selectDefaultFolder();
    Q_INVOKABLE void selectCustomFolder();
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void continueTapped();
    void detectSites(const QString& path);
    void finishDetection(int count);

    // Project folders directly in `path`: hidden ones, dependency and editor folders and
    // plain files are skipped; the rest count when the detector says a driver serves them.
    static int countSites(const QString& path, const SiteDetector& detector);
    static SiteDetector kestroDetector();

    // Stores the choice: the user default, the folder on disk, and the parked list
    // (the default folder's entry and the previously stored folder's entry removed, the
    // chosen one appended once).
    static void saveSitesPath(bool useDefaultPath, const QString& sitesPath);
    // When no folder is stored yet: the default one is stored, created and parked.
    static void applyDefaultSitesFolderIfUnset();

signals:
    void changed();

private:
    bool m_kestroDetected;
    ContinueHandler m_onContinue;
    FolderChooser m_chooser;
    SiteDetector m_detector;
    std::function<void(bool)> m_migration;
    QString m_sitesPath;
    bool m_useDefaultPath = true;
    int m_detectedSitesCount = 0;
    bool m_isDetectingSites = false;
};

} // namespace zenk

/*
 * Holds the choice between the default sites folder and a custom one, and writes it out on
 * Continue. Each newly chosen folder is counted on a pool thread, and the result is queued back to
 * the main thread, where finishDetection publishes it. continueTapped saves first, then runs the
 * migration, then tells the flow to move on. Saving touches three places that have to agree: the
 * stored user default, the folder on disk and the parked paths in the Kestro configuration.
 */
#include "SitesPathModel.h"

#include "KestroMigration.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "sites/KestroConfig.h"
#include "sites/KestroDriverDetector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>

#include <dirent.h>
#include <cerrno>
#include <cstring>

namespace zenk {

namespace {

const QString kSitesPathKey = QStringLiteral("zenk_sites_path");

// The names of the folder's direct entries, or the reason the folder cannot be listed.
std::optional<QStringList> listNames(const QString& path, QString* error)
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    // errno is read straight after the failed opendir, before another call can change it.
    if (!dir) {
        *error = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(" (") + path + QLatin1Char(')');
        return std::nullopt;
    }
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

// The starting path matches m_useDefaultPath, which begins as true. The detector and the migration
// start as the real ones, and the setters replace them.
SitesPathModel::SitesPathModel(bool kestroDetected, ContinueHandler onContinue, QObject* parent)
    : QObject(parent), m_kestroDetected(kestroDetected), m_onContinue(std::move(onContinue)),
      m_detector(kestroDetector()), m_migration([](bool detected) { migrateKestroInstallation(detected); }),
      m_sitesPath(defaultFolder())
{
}

QString SitesPathModel::defaultFolder()
{
    return QDir::homePath() + QStringLiteral("/Zenk");
}

// Parked entries are compared as plain strings, so each lookup, removal and append has to go
// through this form: "/home/a/Zenk" and "/home/a/Zenk/" both become "/home/a/Zenk/".
QString SitesPathModel::parkedEntry(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString SitesPathModel::countText(int count)
{
    if (count < 1)
        return {};
    return QString::number(count) + QStringLiteral(" project") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" detected");
}

QString SitesPathModel::folderText() const
{
    return m_sitesPath.isEmpty() ? QStringLiteral("No folder selected") : m_sitesPath;
}

QString SitesPathModel::statusText() const
{
    if (m_sitesPath.isEmpty())
        return {};
    if (m_isDetectingSites)
        return QStringLiteral("Detecting sites...");
    return countText(m_detectedSitesCount);
}

void SitesPathModel::appeared()
{
    UsageAnalytics::shared().track(QStringLiteral("show_onboarding_sites_path_view"));
    detectSites(m_sitesPath);
}

void SitesPathModel::selectDefaultFolder()
{
    m_useDefaultPath = true;
    m_sitesPath = defaultFolder();
    emit changed();
    detectSites(m_sitesPath);
}

void SitesPathModel::selectCustomFolder()
{
    m_useDefaultPath = false;
    // Only the default folder is cleared, so a custom folder picked earlier survives a second
    // click on this option. An empty path makes continueTapped open the chooser.
    if (m_sitesPath == defaultFolder()) {
        m_sitesPath.clear();
        m_detectedSitesCount = 0;
    }
    emit changed();
}

void SitesPathModel::chooseFolder()
{
    if (!m_chooser)
        return;
    const std::optional<QString> folder = m_chooser();
    // A cancelled dialog keeps the previous folder and its count.
    if (!folder || folder->isEmpty())
        return;
    // m_useDefaultPath is left as it is. While it is true, saveSitesPath ignores this folder, so
    // selectCustomFolder has to come first for the choice to be stored.
    m_sitesPath = *folder;
    emit changed();
    detectSites(m_sitesPath);
}

void SitesPathModel::detectSites(const QString& path)
{
    if (path.isEmpty()) {
        m_detectedSitesCount = 0;
        emit changed();
        return;
    }
    m_isDetectingSites = true;
    m_detectedSitesCount = 0;
    emit changed();
    // The worker gets copies of the path and the detector and does not read the model's fields.
    // The QPointer is checked only back on the main thread, so a model destroyed during the count
    // is skipped.
    QPointer<SitesPathModel> self(this);
    const SiteDetector detector = m_detector;
    QThreadPool::globalInstance()->start([self, path, detector] {
        const int count = countSites(path, detector);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, count] {
                if (self)
                    self->finishDetection(count);
            },
            Qt::QueuedConnection);
    });
}

void SitesPathModel::finishDetection(int count)
{
    m_detectedSitesCount = count;
    m_isDetectingSites = false;
    emit changed();
}

// Runs on a pool thread when called from detectSites, so the detector must not rely on the main
// thread. An unreadable folder is logged and counts as 0, the same as an empty one.
int SitesPathModel::countSites(const QString& path, const SiteDetector& detector)
{
    QString error;
    const std::optional<QStringList> names = listNames(path, &error);
    if (!names) {
        logLine(QStringLiteral("Error reading directory contents: ") + error);
        return 0;
    }
    static const QStringList skipped = {QStringLiteral("node_modules"), QStringLiteral("vendor"), QStringLiteral(".git"),
                                        QStringLiteral(".idea"), QStringLiteral(".vscode")};
    int count = 0;
    for (const QString& name : *names) {
        const QString entry = path + QLatin1Char('/') + name;
        // QFileInfo follows symbolic links, so a link to a project folder counts and a dangling
        // link does not.
        const QFileInfo info(entry);
        if (!info.exists() || !info.isDir() || name.startsWith(QLatin1Char('.')) || skipped.contains(name))
            continue;
        if (detector && detector(entry, name))
            ++count;
    }
    return count;
}

SitesPathModel::SiteDetector SitesPathModel::kestroDetector()
{
    // A new KestroDriverDetector is made for each folder, so no detector object is shared between
    // counts running at the same time.
    return [](const QString& path, const QString& name) {
        return KestroDriverDetector().detect(path, name, QString()).driver != nullptr;
    };
}

void SitesPathModel::continueTapped()
{
    // Without a folder there is nothing to save: the chooser opens and the step stays, so the user
    // has to press Continue again after picking one.
    if (!m_useDefaultPath && m_sitesPath.isEmpty()) {
        chooseFolder();
        return;
    }
    // The choice is stored before the migration runs, and the flow advances only after both have
    // returned.
    saveSitesPath(m_useDefaultPath, m_sitesPath);
    if (m_migration)
        m_migration(m_kestroDetected);
    if (m_onContinue)
        m_onContinue();
}

void SitesPathModel::saveSitesPath(bool useDefaultPath, const QString& sitesPath)
{
    // The old value has to be read before setValue replaces it, because its parked entry is
    // removed below.
    const std::optional<QString> previous = UserDefaults::stringValue(kSitesPathKey);
    const QString chosen = useDefaultPath ? defaultFolder() : sitesPath;
    UserDefaults::setValue(kSitesPathKey, chosen);
    UserDefaults::settings()->sync();
    Paths::ensureSitesDirectory(chosen);

    KestroConfig config = KestroConfig::load(Paths::kestroConfigPath());
    // Going from "/home/a/Sites" to "/home/a/Work" drops the entries for Zenk and Sites and
    // appends "/home/a/Work/". Choosing the default folder removes its entry here and appends it
    // again at the end. Saving the same custom folder twice leaves its entry where it was.
    config.paths.removeAll(parkedEntry(defaultFolder()));
    if (previous && *previous != chosen)
        config.paths.removeAll(parkedEntry(*previous));
    if (!config.paths.contains(parkedEntry(chosen)))
        config.paths.append(parkedEntry(chosen));
    config.save();
}

void SitesPathModel::applyDefaultSitesFolderIfUnset()
{
    // A stored value, whichever folder it names, ends the call here, so repeated calls do not
    // override the user's choice.
    if (UserDefaults::stringValue(kSitesPathKey))
        return;
    const QString folder = defaultFolder();
    UserDefaults::setValue(kSitesPathKey, folder);
    UserDefaults::settings()->sync();
    Paths::ensureSitesDirectory(folder);
    KestroConfig config = KestroConfig::load(Paths::kestroConfigPath());
    if (!config.paths.contains(parkedEntry(folder))) {
        config.paths.append(parkedEntry(folder));
        config.save();
    }
}

} // namespace zenk

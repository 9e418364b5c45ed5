/*
 * Backs a settings pane whose values live in several stores: site folders in KestroConfig, theme,
 * editor and terminal in UserDefaults, login start and updates in SettingsEnvironment, the Dock
 * icon in AppState. The model itself holds just the visible folders, the selection and the
 * terminal list; the other getters ask their store on each call. A folder edit loads the
 * configuration, changes its paths, saves and reloads, so the list shown follows the file. The
 * pickers work by index: storeChoice checks it, writes the value and signals, then the setter
 * passes the value on where something must react.
 */
#include "settings/GeneralSettingsModel.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "desktop/AppState.h"
#include "desktop/ExternalApps.h"
#include "desktop/Terminal.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsNavigationHistory.h"
#include "sites/KestroConfig.h"

#include <QPointer>

#include <QDir>
#include <QUrl>

namespace zenk {

namespace {

// Gives a path one comparable form by text alone, without looking at the disk or resolving links.
// With the home folder /home/a, "~/Sites/../Code" becomes "/home/a/Sites/../Code" and then
// "/home/a/Code/".
QString standardized(const QString& path)
{
    QString expanded = path;
    // Only the user's own home is expanded: "~bob/x" stays as it is. mid(1) drops the tilde and
    // keeps the slash after it.
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    QString clean = QDir::cleanPath(expanded);
    // cleanPath strips a trailing slash except from the root, so the test keeps "/" from becoming
    // "//".
    if (!clean.endsWith(QLatin1Char('/')))
        clean += QLatin1Char('/');
    return clean;
}

// An unknown value counts as the first choice, so the editor and theme pickers have a row to show.
// terminalIndex searches for itself because it must tell a missing terminal apart.
int indexOf(const QList<GeneralSettingsModel::Choice>& choices, const QString& value)
{
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices.at(i).value == value)
            return int(i);
    }
    return 0;
}

QStringList labels(const QList<GeneralSettingsModel::Choice>& choices)
{
    QStringList list;
    for (const auto& choice : choices)
        list << choice.label;
    return list;
}

// Keys read in more than one place ("theme", "default_terminal") need the same fallback at each,
// or the picker and its effect would disagree.
QString stored(const char* key, const char* fallback)
{
    return UserDefaults::stringValue(QLatin1String(key)).value_or(QLatin1String(fallback));
}

} // namespace

// The values are what gets stored and handed to setDumpIde, so changing one orphans stored
// preferences; labels are only shown. The first entry is also the fallback of indexOf.
const QList<GeneralSettingsModel::Choice>& GeneralSettingsModel::ideChoices()
{
    static const QList<Choice> list = {{"PHPStorm", "phpstorm"}, {"VSCode", "vscode"}, {"Cursor", "cursor"},
                                       {"Sublime", "sublime"},   {"Emacs", "emacs"},   {"MacVim", "macvim"},
                                       {"Zed", "zed"}};
    return list;
}

QList<GeneralSettingsModel::Choice> GeneralSettingsModel::terminalChoices()
{
    QList<Terminal::Choice> installed = Terminal::installedEmulators();
    // Keeps the picker from being empty. constFirst needs a non-empty list, so knownEmulators must
    // hold at least one entry.
    if (installed.isEmpty())
        installed.append(Terminal::knownEmulators().constFirst());
    QList<Choice> list;
    for (const Terminal::Choice& choice : installed)
        list.append({choice.label, choice.value});
    return list;
}

const QList<GeneralSettingsModel::Choice>& GeneralSettingsModel::themeChoices()
{
    static const QList<Choice> list = {{"Auto", "auto"}, {"Light", "light"}, {"Dark", "dark"}};
    return list;
}

QStringList GeneralSettingsModel::visibleFolders(const QStringList& paths, const QString& kestroConfigPath)
{
    // The folder name is appended without a separator, so kestroConfigPath must end in a slash:
    // "/home/a/kestro/" gives "/home/a/kestro/Sites/".
    const QString sites = standardized(kestroConfigPath + QStringLiteral("Sites"));
    QStringList visible;
    for (const QString& path : paths) {
        // The standardized form serves the comparison only. The path goes out as stored, because
        // removeFolder later looks for exactly that string in the file's list.
        if (standardized(path) != sites)
            visible << path;
    }
    return visible;
}

// The terminals are looked up once: the labels are a constant property, and indexes must keep
// pointing into the same list for the model's life.
GeneralSettingsModel::GeneralSettingsModel(SettingsEnvironment& environment, QObject* parent)
    : QObject(parent), m_terminalChoices(terminalChoices()), m_environment(environment)
{
    // These settings can also change outside the pane, so their owners' signals are forwarded, and
    // the matching setters below emit nothing themselves.
    connect(&environment, &SettingsEnvironment::launchAtLoginChanged, this, &GeneralSettingsModel::launchAtLoginChanged);
    connect(&AppState::shared(), &AppState::showDockIconChanged, this, &GeneralSettingsModel::showDockIconChanged);
    connect(&GeneralSettingsRouter::shared(), &GeneralSettingsRouter::destinationChanged, this,
            &GeneralSettingsModel::showsIntegrationsChanged);
    reloadFolders();
}

void GeneralSettingsModel::shown()
{
    reloadFolders();
    m_environment.applyAppearance(stored("theme", "auto"));
    trackEvent(QStringLiteral("open_general_settings"));
}

void GeneralSettingsModel::reloadFolders()
{
    // The signal goes out only when the visible list differs, so showing the pane again does not
    // rebuild an unchanged table.
    const QStringList visible = visibleFolders(KestroConfig::load().paths, Paths::kestroConfigPath());
    if (visible != m_folders) {
        m_folders = visible;
        emit foldersChanged();
    }
    // Runs the selection alone through the same filter: an empty result means it is the hidden
    // Sites folder, which must not stay selected.
    if (!m_selected.isEmpty() && visibleFolders({m_selected}, Paths::kestroConfigPath()).isEmpty())
        setSelectedFolder({});
}

void GeneralSettingsModel::setSelectedFolder(const QString& folder)
{
    if (folder == m_selected)
        return;
    m_selected = folder;
    emit selectedFolderChanged();
}

void GeneralSettingsModel::saveFolders(const QStringList& paths)
{
    // Loads afresh and replaces only the paths, so the configuration's other settings are written
    // back as they were read.
    KestroConfig config = KestroConfig::load();
    config.paths = paths;
    config.save();
    reloadFolders();
}

// The folder and configuration actions go to the usage client directly: each use is
// recorded, also a second one within seconds (trackEvent would drop that repeat).
void GeneralSettingsModel::addFolder(const QString& folder)
{
    const QUrl url(folder);
    QString path = url.isLocalFile() ? url.toLocalFile() : folder;
    if (path.isEmpty())
        return;
    path += QLatin1Char('/');
    // Starts from the file's full list, not m_folders: saving the filtered list would drop the
    // hidden Sites entry.
    saveFolders(KestroConfig::load().paths << path);
    UsageAnalytics::shared().track(QStringLiteral("general_settings_add_folder"));
}

namespace {
// One chooser shared by all models, empty until the application sets it; chooseFolder tests for
// that before calling.
GeneralSettingsModel::FolderChooser& folderChooser()
{
    static GeneralSettingsModel::FolderChooser chooser;
    return chooser;
}
} // namespace

void GeneralSettingsModel::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void GeneralSettingsModel::chooseFolder()
{
    const FolderChooser& chooser = folderChooser();
    if (!chooser) {
        emit folderDialogRequested();
        return;
    }
    // The chooser may answer after the pane's model is gone. The guarded pointer is then null and
    // both callbacks do nothing.
    QPointer<GeneralSettingsModel> self = this;
    chooser(
        QStringLiteral("Choose a folder"),
        [self](const QString& folder) {
            if (self && !folder.isEmpty())
                self->addFolder(folder);
        },
        [self] {
            if (self)
                emit self->folderDialogRequested();
        });
}

void GeneralSettingsModel::removeFolder()
{
    if (m_selected.isEmpty())
        return;
    // Again the unfiltered list, so the Sites entry survives. removeAll takes out each entry equal
    // to the selection, duplicates included.
    QStringList paths = KestroConfig::load().paths;
    paths.removeAll(m_selected);
    saveFolders(paths);
    UsageAnalytics::shared().track(QStringLiteral("general_settings_remove_folder"));
}

void GeneralSettingsModel::openConfigurationDirectory()
{
    m_environment.revealFolder(Paths::configRootPath());
    UsageAnalytics::shared().track(QStringLiteral("general_settings_open_config_directory"));
}

void GeneralSettingsModel::openIntegrations()
{
    SettingsNavigationHistory::shared().jump({QStringLiteral("general"), GeneralSettingsDestination::integrations});
}

bool GeneralSettingsModel::showsIntegrations() const
{
    // Any destination counts as the integrations page; a second kind of destination would need a
    // comparison here.
    return GeneralSettingsRouter::shared().destination().has_value();
}

bool GeneralSettingsModel::launchAtLogin() const { return m_environment.launchAtLogin(); }
void GeneralSettingsModel::setLaunchAtLogin(bool on) { m_environment.setLaunchAtLogin(on); }
bool GeneralSettingsModel::showDockIcon() const { return AppState::shared().showDockIcon(); }
void GeneralSettingsModel::setShowDockIcon(bool on) { AppState::shared().setShowDockIcon(on); }
bool GeneralSettingsModel::automaticallyUpdate() const { return m_environment.automaticallyUpdates(); }

void GeneralSettingsModel::setAutomaticallyUpdate(bool on)
{
    // No signal of the environment is connected for this setting, so the setter emits it, and the
    // test limits that to real changes.
    if (on == automaticallyUpdate())
        return;
    m_environment.setAutomaticallyUpdates(on);
    emit automaticallyUpdateChanged();
}

int GeneralSettingsModel::ideIndex() const { return indexOf(ideChoices(), IDEHelper::defaultIde()); }

// Returns -1 when the stored terminal is not offered. terminalHelp builds its warning on that, and
// since no valid index equals -1, storeChoice accepts whichever terminal is picked next.
int GeneralSettingsModel::terminalIndex() const
{
    const QString value = stored("default_terminal", "terminal");
    for (qsizetype i = 0; i < m_terminalChoices.size(); ++i) {
        if (m_terminalChoices.at(i).value == value)
            return int(i);
    }
    return -1;
}

QString GeneralSettingsModel::terminalHelp() const
{
    const QString purpose =
        QStringLiteral("Used to open your sites, SSH into remote sites, and run Yerrow when Wrenlow isn't installed.");
    if (terminalIndex() >= 0)
        return purpose;
    const QString value = stored("default_terminal", "terminal");
    // A value that names a known emulator is reported as not installed, by its program name; any
    // other value is quoted as stored.
    const auto emulator = Terminal::emulatorForValue(value);
    return purpose + u' '
        + (emulator ? QStringLiteral("%1 is not installed: choose one of the terminals found on this computer.")
                          .arg(Terminal::program(*emulator))
                    : QStringLiteral("\"%1\" is not a terminal Zenk can open: choose one of the terminals found on this "
                                     "computer.")
                          .arg(value));
}
int GeneralSettingsModel::themeIndex() const { return indexOf(themeChoices(), stored("theme", "auto")); }

std::optional<QString> GeneralSettingsModel::storeChoice(const QList<Choice>& choices, const char* key, int index,
                                                        int current)
{
    // Returns nothing when nothing was written, so callers apply only real changes. For the three
    // themes with current 0, index 2 stores and returns "dark", while 0, 3 and -1 are ignored.
    if (index < 0 || index >= choices.size() || index == current)
        return std::nullopt;
    const QString value = choices.at(index).value;
    UserDefaults::setValue(QLatin1String(key), value);
    // Emitted after the write, because the index getters and terminalHelp read the store again
    // when told.
    emit preferencesChanged();
    return value;
}

void GeneralSettingsModel::setIdeIndex(int index)
{
    if (const auto value = storeChoice(ideChoices(), "default_ide", index, ideIndex()))
        m_environment.setDumpIde(*value);
}

void GeneralSettingsModel::setTerminalIndex(int index)
{
    // The result is not needed: there is no running part to tell, unlike with the editor and the
    // theme.
    storeChoice(m_terminalChoices, "default_terminal", index, terminalIndex());
}

void GeneralSettingsModel::setThemeIndex(int index)
{
    if (const auto value = storeChoice(themeChoices(), "theme", index, themeIndex()))
        m_environment.applyAppearance(*value);
}

QStringList GeneralSettingsModel::ideLabels() const { return labels(ideChoices()); }
QStringList GeneralSettingsModel::terminalLabels() const { return labels(m_terminalChoices); }
QStringList GeneralSettingsModel::themeLabels() const { return labels(themeChoices()); }

} // namespace zenk

/*
 * Backs the PHP pane's versions table, update switch, delete alert and installer row. Each row
 * wraps a shared catalogue record and turns the record's signals into one change signal, after
 * which the view reads the row's properties again. The model looks rows up by version and passes
 * installs and update checks to the shared actions. A deletion takes two steps: the request picks
 * the row and fills the alert, then the confirmation runs it and marks the row busy until it
 * reports back. The installer row keeps no state here and reads the shared installer manager each
 * time.
 */
#include "runtimes/PhpSettingsModel.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"
#include "runtimes/PhpVersionManager.h"
#include "runtimes/SystemPhpVersions.h"

#include <QDir>
#include <QFileInfo>

namespace zenk {

namespace {

// The constructor and shown() read this key and setCheckPhpUpdates() writes it.
const QString checkUpdatesKey = QStringLiteral("check_php_updates");
const QString installerVersionKey = QStringLiteral("installed_resource_torvane");

// The action is what the view hands back to menuAction(), which compares it by exact text; a new
// action needs a branch there too.
QVariantMap menuItem(const char* action, const char* text)
{
    return {{QStringLiteral("kind"), QStringLiteral("item")},
            {QStringLiteral("action"), QString::fromLatin1(action)},
            {QStringLiteral("text"), QString::fromLatin1(text)}};
}

} // namespace

// ---------------------------------------------------------------------------------------
// PhpVersionRow

PhpVersionRow::PhpVersionRow(PhpVersion* php, QObject* parent) : QObject(parent), m_php(php), m_version(php->version())
{
    // A braced list in a range-for needs elements of one type, so only signals with the same
    // signature can share this loop.
    for (auto signal : {&PhpVersion::downloadingChanged, &PhpVersion::downloadingCliChanged,
                        &PhpVersion::updateAvailableChanged})
        connect(php, signal, this, &PhpVersionRow::changed);
    connect(php, &PhpVersion::downloadProgressChanged, this, &PhpVersionRow::changed);
    connect(php, &PhpVersion::installedVersionChanged, this, &PhpVersionRow::changed);
    connect(php, &PhpVersion::failureChanged, this, &PhpVersionRow::changed);
    // Whether the binaries are there is read from disk; these are the moments it changes.
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name) {
        // The event brings only its name, not the version, so each row announces a change and has
        // its state read again.
        if (name == QLatin1String("NewPHPVersionInstalled") || name == QLatin1String("PHPVersionDeleted"))
            emit changed();
    });
}

QString PhpVersionRow::labelFor(const QString& version, bool isInstalled, const std::optional<QString>& installedVersion,
                                bool systemBuild)
{
    // A version that isn't installed shows its bare number, even if a release is recorded. For an
    // installed one a recorded release wins over "system": "8.2" with "8.2.20" gives "8.2
    // (8.2.20)" for either kind of build.
    if (!isInstalled)
        return version;
    // The distribution's build has no release recorded by the update API.
    const QString release = installedVersion ? *installedVersion
                            : systemBuild    ? QStringLiteral("system")
                                             : QStringLiteral("-");
    return version + QStringLiteral(" (") + release + QLatin1Char(')');
}

// An installed version that is downloading its update gives "Installed", "progress". If it
// downloads with no update known, only "Installed" is shown, because the bar takes the place of a
// button.
QStringList PhpVersionRow::itemsFor(bool isInstalled, bool downloading, bool updateAvailable)
{
    QStringList items;
    if (isInstalled)
        items << QStringLiteral("Installed");
    else
        items << (downloading ? QStringLiteral("progress") : QStringLiteral("Install"));
    if (updateAvailable)
        items << (downloading ? QStringLiteral("progress") : QStringLiteral("Update"));
    return items;
}

// The record is held by a QPointer that turns null when the record is destroyed. Each reader here
// checks it and falls back to a plain answer, in this case not installed.
bool PhpVersionRow::isInstalled() const { return m_php && m_php->isInstalled(); }

bool PhpVersionRow::isSystemBuild() const { return m_php && SystemPhpVersions::isSystemBuild(m_version); }

QString PhpVersionRow::label() const
{
    if (!m_php)
        return m_version;
    return labelFor(m_version, m_php->isInstalled(), m_php->installedVersion(), isSystemBuild());
}

QStringList PhpVersionRow::items() const
{
    if (!m_php)
        return {};
    QStringList items = itemsFor(m_php->isInstalled(), m_php->downloading(), m_php->updateAvailable());
    // Added after the other items, so a row being deleted can read "Installed", "busy".
    if (m_deleting)
        items << QStringLiteral("busy");
    return items;
}

QString PhpVersionRow::progressLabel() const
{
    // Also gives "2/2" when nothing is downloading or the record is gone, so the text means
    // something only while items() holds "progress".
    return m_php && m_php->downloadingCli() ? QStringLiteral("Downloading 1/2") : QStringLiteral("Downloading 2/2");
}

double PhpVersionRow::progress() const { return m_php ? m_php->downloadProgress() : 0; }

QString PhpVersionRow::failure() const { return m_php ? m_php->failure() : QString(); }

QVariantList PhpVersionRow::menu() const
{
    // Both folder entries are offered for versions that aren't installed too; iniDirectory() then
    // picks a different folder.
    QVariantList entries{menuItem("openBinaryDirectory", "Open PHP Binary Directory"),
                         menuItem("openIniDirectory", "Open php.ini Directory")};
    // The system's build belongs to the distribution's packages: deleting its links here
    // would only last until the next start, which links it again.
    if (isInstalled() && !isSystemBuild()) {
        entries << QVariantMap{{QStringLiteral("kind"), QStringLiteral("separator")}};
        entries << menuItem("delete", "Delete");
    }
    return entries;
}

QString PhpVersionRow::binaryDirectory() const
{
    // path() cuts off the last component as plain text, so the folder is found even when the
    // executable doesn't exist.
    return QFileInfo(Paths::binPath() + QStringLiteral("php") + PhpVersion::digits(m_version)).path();
}

QString PhpVersionRow::iniDirectory() const
{
    // Without an installed version there is no php.ini of its own to point at, so the general
    // configuration folder is shown. cleanPath() removes a trailing slash.
    if (isInstalled())
        return QFileInfo(Paths::phpVersionConfigPath(PhpVersion::digits(m_version)) + QStringLiteral("php.ini")).path();
    return QDir::cleanPath(Paths::phpConfigPath());
}

void PhpVersionRow::setDeleting(bool value)
{
    // An unchanged value sends no signal, which lets confirmAlert() clear the flag a second time
    // without effect.
    if (m_deleting == value)
        return;
    m_deleting = value;
    emit changed();
}

// ---------------------------------------------------------------------------------------
// PhpSettingsModel

PhpSettingsModel::PhpSettingsModel(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks))
{
    // deletionFor() hands the sites to each deletion it creates.
    Q_ASSERT(m_hooks.sites);
    // The caller's factory replaces the real timer when it is given.
    if (m_hooks.timers)
        m_initialize = m_hooks.timers(initializeDelayMs);
    else
        m_initialize = std::make_unique<TimerDebouncer>(initializeDelayMs);
    // The table shows the whole catalogue, installed or not.
    m_versions.setVersions(PhpVersion::catalogue());
    // Rows are created once, in catalogue order, and belong to the model. The list doesn't change
    // afterwards, which is what lets `rows` and `tableHeight` be constant properties.
    for (PhpVersion* php : m_versions.versions())
        m_rows.append(new PhpVersionRow(php, this));
    m_checkPhpUpdates = UserDefaults::boolValue(checkUpdatesKey);

    // The installer is shared, so a download or check started outside the pane also refreshes this
    // row. All its signals lead to the one installerChanged that the installer properties use.
    TorvaneInstallerManager& installer = TorvaneInstallerManager::shared();
    for (auto signal : {&TorvaneInstallerManager::checkStateChanged, &TorvaneInstallerManager::failureChanged})
        connect(&installer, signal, this, &PhpSettingsModel::installerChanged);
    connect(&installer, &TorvaneInstallerManager::downloadingChanged, this, &PhpSettingsModel::installerChanged);
    connect(&installer, &TorvaneInstallerManager::downloadProgressChanged, this, &PhpSettingsModel::installerChanged);
    connect(&installer, &TorvaneInstallerManager::updateAvailableChanged, this, &PhpSettingsModel::installerChanged);
}

QVariantList PhpSettingsModel::rows() const
{
    QVariantList list;
    for (PhpVersionRow* row : m_rows)
        list.append(QVariant::fromValue(row));
    return list;
}

// Gives null for a version outside the catalogue, so callers check before use.
PhpVersionRow* PhpSettingsModel::row(const QString& version) const
{
    for (PhpVersionRow* row : m_rows) {
        if (row->version() == version)
            return row;
    }
    return nullptr;
}

void PhpSettingsModel::shown()
{
    if (m_hooks.trackEvent)
        m_hooks.trackEvent(QStringLiteral("open_php_settings"));
    else
        trackEvent(QStringLiteral("open_php_settings"));
    // The stored value may have changed since the model last read it, so the switch is brought up
    // to date on each showing.
    const bool stored = UserDefaults::boolValue(checkUpdatesKey);
    if (stored != m_checkPhpUpdates) {
        m_checkPhpUpdates = stored;
        emit checkPhpUpdatesChanged();
    }
    // Once set, the flag is never cleared, so later showings skip the delay.
    if (!m_initialized) {
        m_initialize->schedule([this] {
            m_initialized = true;
            emit isInitializedChanged();
        });
    }
}

void PhpSettingsModel::setCheckPhpUpdates(bool value)
{
    // The signal goes out although nothing changed: a switch that has already flipped in the view
    // needs it to read the property again.
    if (!m_initialized || value == m_checkPhpUpdates) {
        // The switch shows the stored value again.
        emit checkPhpUpdatesChanged();
        return;
    }
    m_checkPhpUpdates = value;
    // Stored before the checks start or stop, so whatever reads the setting from then on finds the
    // new value.
    UserDefaults::setValue(checkUpdatesKey, value);
    if (value)
        PhpVersionManager::shared().startUpdateChecks();
    else
        PhpVersionManager::shared().stopUpdateChecks();
    emit checkPhpUpdatesChanged();
}

void PhpSettingsModel::rowShown(const QString& version)
{
    if (PhpVersionRow* target = row(version); target && target->php())
        PhpVersionActions::checkForUpdates(target->php());
}

void PhpSettingsModel::install(const QString& version)
{
    PhpVersionRow* target = row(version);
    // A second click during a download is ignored, as are an unknown version and a record that is
    // gone.
    if (!target || !target->php() || target->php()->downloading())
        return;
    PhpVersionActions::install(target->php());
}

// An unknown version or action does nothing, and the folder entries do nothing without an
// openFolder hook.
void PhpSettingsModel::menuAction(const QString& version, const QString& action)
{
    PhpVersionRow* target = row(version);
    if (!target)
        return;
    if (action == QLatin1String("openBinaryDirectory")) {
        if (m_hooks.openFolder)
            m_hooks.openFolder(target->binaryDirectory());
    } else if (action == QLatin1String("openIniDirectory")) {
        if (m_hooks.openFolder)
            m_hooks.openFolder(target->iniDirectory());
    } else if (action == QLatin1String("delete")) {
        requestDelete(target);
    }
}

// Each version gets one deletion object, made on first use and kept for later requests. Request,
// alert text and confirmation must all reach the same object, since it holds the state between
// them. The lookup inserts an empty pointer for a new version, which is filled right after.
PhpVersionDeletion* PhpSettingsModel::deletionFor(PhpVersionRow* row)
{
    auto& deletion = m_deletions[row->version()];
    if (!deletion)
        deletion = std::make_shared<PhpVersionDeletion>(row->php(), m_hooks.sites);
    return deletion.get();
}

void PhpSettingsModel::requestDelete(PhpVersionRow* row)
{
    // Only an installed version of our own offers "Delete"; a menu opened before the
    // version went away may still ask.
    if (!row->php() || !row->isInstalled() || row->isSystemBuild() || row->deleting())
        return;
    // Comes before the signal, because the alert properties read their text from the deletion as
    // soon as the view is told.
    deletionFor(row)->requestDelete();
    m_alertRow = row;
    emit alertChanged();
}

PhpVersionDeletion::AlertContent PhpSettingsModel::alertContent() const
{
    if (!m_alertRow)
        return {};
    // value() gives a null pointer for an absent version and, unlike the index operator, doesn't
    // add an entry.
    const auto deletion = m_deletions.value(m_alertRow->version());
    return deletion ? deletion->alertContent() : PhpVersionDeletion::AlertContent{};
}

void PhpSettingsModel::confirmAlert()
{
    // A copy, because m_alertRow is cleared below while the row is still needed.
    QPointer<PhpVersionRow> row = m_alertRow;
    if (!row)
        return;
    // Holding the shared pointer keeps the deletion alive through the signal and the call below.
    const auto deletion = m_deletions.value(row->version());
    // Cleared before the deletion starts, so the alert closes at once and a second confirmation
    // finds no row.
    m_alertRow = nullptr;
    emit alertChanged();
    if (!deletion)
        return;
    const QString version = row->version();
    // The callback can outlive the pane, so it holds guarded pointers and checks the row and the
    // model separately.
    QPointer<PhpSettingsModel> self(this);
    // Set before confirm(), so a callback that runs inside that call still has the last word and
    // the row doesn't stay busy.
    row->setDeleting(true);
    const bool started = deletion->confirm([self, row, version] {
        if (row) {
            row->setDeleting(false);
            // Sends the change signal even if the busy flag was already off, so the installed
            // state is read from disk again.
            row->refresh();
        }
        if (self)
            emit self->deletionFinished(version);
    });
    // Nothing was started, as with an alert that only refuses, so the busy mark is taken back
    // here.
    if (!started && row)
        row->setDeleting(false);
}

void PhpSettingsModel::dismissAlert()
{
    if (!m_alertRow)
        return;
    // The deletion is told as well, so that its pending request ends together with the alert.
    if (const auto deletion = m_deletions.value(m_alertRow->version()))
        deletion->dismissAlert();
    m_alertRow = nullptr;
    emit alertChanged();
}

QString PhpSettingsModel::installerHelpTextFor(bool updateAvailable, TorvaneInstallerManager::CheckState state,
                                               const std::optional<QString>& recorded, const QString& shipped)
{
    // Empty text leaves the place to the control that installerItems() gives in the same case.
    if (updateAvailable)
        return {};
    // The recorded version wins over the shipped one: "5.9.1" recorded and "5.8.0" shipped shows
    // "5.9.1".
    const QString version = recorded.value_or(shipped);
    using State = TorvaneInstallerManager::CheckState;
    switch (state) {
    case State::answered:
        return QStringLiteral("You are running the latest version of the Torvane Installer (") + version
               + QStringLiteral(").");
    case State::failed:
        // No answer is no news: the row does not claim that the installer is current.
        return QStringLiteral("Zenk couldn't check for a newer version of the Torvane Installer (") + version
               + QStringLiteral(").");
    // Before the first check the row already reads as checking; both states share the text below
    // the switch.
    case State::unknown:
    case State::checking:
        break;
    }
    return QStringLiteral("Checking for a newer version of the Torvane Installer (") + version + QStringLiteral(")…");
}

QString PhpSettingsModel::installerHelpText() const
{
    const TorvaneInstallerManager& installer = TorvaneInstallerManager::shared();
    return installerHelpTextFor(installer.updateAvailable(), installer.checkState(),
                                UserDefaults::stringValue(installerVersionKey), installer.version());
}

QStringList PhpSettingsModel::installerItems() const
{
    const TorvaneInstallerManager& installer = TorvaneInstallerManager::shared();
    // The opposite case of the help text: no control until an update is known.
    if (!installer.updateAvailable())
        return {};
    return {installer.downloading() ? QStringLiteral("progress") : QStringLiteral("Update")};
}

double PhpSettingsModel::installerProgress() const { return TorvaneInstallerManager::shared().downloadProgress(); }

QString PhpSettingsModel::installerFailure() const { return TorvaneInstallerManager::shared().failure(); }

void PhpSettingsModel::installerShown() { TorvaneInstallerManager::shared().checkForUpdates(); }

void PhpSettingsModel::updateInstaller()
{
    TorvaneInstallerManager& installer = TorvaneInstallerManager::shared();
    // A repeated click must not start a second download beside the running one.
    if (installer.downloading())
        return;
    installer.download();
}

} // namespace zenk

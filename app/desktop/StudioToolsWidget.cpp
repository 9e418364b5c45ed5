/*
 * Keeps a widget bundle installed in versioned folders, fed either by the archive shipped with the
 * application or by signed downloads from the update endpoint. Both sources take the same path: an
 * archive is unpacked and checked under .staging, renamed into versions/<version>, then activated,
 * which updates the state file, the configured asset paths and the folders kept on disk. The state
 * file is the shared record: methods reload it rather than hold it in memory, so it has to be
 * saved before the config is synchronised from it. One previous version is kept as the rollback
 * target, and a version that was rolled back is remembered as rejected so that the update check
 * does not fetch it again.
 */
#include "desktop/StudioToolsWidget.h"

#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "desktop/StudioToolsUpdater.h"
#include "platform/Log.h"
#include "runtimes/ArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace zenk {

namespace {

const QString logPrefix = QStringLiteral("[WidgetUpdater] ");

// A value of another type counts as missing, so a damaged optional field reads as unset instead of
// failing the whole state.
std::optional<QString> optionalString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// "1.2.10" yes; "1..2", "1.2.", "2.0-beta" and "" no.
bool isDottedNumeric(const QString& version)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return pattern.match(version).hasMatch();
}

// Shared by activate() and bundleMessageFor(), so a page gets the same message whether the version
// changes while it is open or it asks with an old one.
QJsonObject bundleMessage(const QString& version)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("devtools.bundle")}, {QStringLiteral("version"), version}};
}

} // namespace

// Unset optionals are left out rather than written as null; the other two keys are written even
// when zero or empty, because fromJson() refuses an object without them.
QJsonObject WidgetState::toJson() const
{
    QJsonObject o;
    if (active)
        o.insert(QStringLiteral("active"), *active);
    if (previous)
        o.insert(QStringLiteral("previous"), *previous);
    o.insert(QStringLiteral("remoteInternalVersion"), remoteInternalVersion);
    if (seedChecksum)
        o.insert(QStringLiteral("seedChecksum"), *seedChecksum);
    o.insert(QStringLiteral("rejected"), QJsonArray::fromStringList(rejected));
    return o;
}

// Refuses the object when a required key is absent or when one rejected entry is not a string;
// loadState() then falls back to an empty state.
std::optional<WidgetState> WidgetState::fromJson(const QJsonObject& o)
{
    const QJsonValue remote = o.value(QStringLiteral("remoteInternalVersion"));
    const QJsonValue rejected = o.value(QStringLiteral("rejected"));
    if (!remote.isDouble() || !rejected.isArray())
        return std::nullopt;
    WidgetState s;
    s.active = optionalString(o, "active");
    s.previous = optionalString(o, "previous");
    s.seedChecksum = optionalString(o, "seedChecksum");
    s.remoteInternalVersion = remote.toInteger();
    for (const QJsonValue& v : rejected.toArray()) {
        if (!v.isString())
            return std::nullopt;
        s.rejected << v.toString();
    }
    return s;
}

// A folder that cannot be created is only logged; construction goes on, and later installs report
// their own errors.
WidgetUpdater::WidgetUpdater(QString widgetFolder, QString resourcesFolder, QString devModeMarker, BundledToolUpdater& tools,
                             QObject* parent)
    : QObject(parent)
    , m_folder(QDir::cleanPath(widgetFolder))
    , m_resourcesFolder(std::move(resourcesFolder))
    , m_devModeMarker(std::move(devModeMarker))
    , m_tools(tools)
{
    if (!QDir().mkpath(m_folder))
        logLine(logPrefix + QStringLiteral("Cannot create %1: the widget cannot be installed or updated").arg(m_folder));
}

// Created on first use and never deleted, so it stays valid through static destruction at exit.
WidgetUpdater& WidgetUpdater::shared()
{
    static WidgetUpdater* instance = new WidgetUpdater(Paths::baseDir() + QStringLiteral("/zenk-ai-widget"), Paths::resourcesDir(),
                                                       Paths::baseDir() + QStringLiteral("/.dev-mode"), BundledToolUpdater::shared());
    return *instance;
}

// A missing, unreadable or malformed file gives the default state, which the rest of the class
// treats as no widget installed.
WidgetState WidgetUpdater::loadState() const
{
    QFile file(m_folder + QStringLiteral("/.state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return {};
    return WidgetState::fromJson(doc.object()).value_or(WidgetState{});
}

// QSaveFile writes to a temporary file and replaces the old one on commit, so an interrupted write
// leaves the previous state readable. A failure is logged but not returned: callers carry on with
// their in-memory copy.
void WidgetUpdater::saveState(const WidgetState& state) const
{
    QSaveFile file(m_folder + QStringLiteral("/.state.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state.toJson()).toJson(QJsonDocument::Indented)) < 0
        || !file.commit())
        logLine(logPrefix + QStringLiteral("Failed to persist widget state: ") + file.errorString());
}

QString WidgetUpdater::versionFolder(const QString& version) const
{
    return m_folder + QStringLiteral("/versions/") + version;
}

// An empty version must be turned away first, since its path would collapse to the versions folder
// itself.
bool WidgetUpdater::hasEntry(const QString& version) const
{
    return !version.isEmpty() && QFileInfo(versionFolder(version) + QLatin1Char('/') + entryFile).isFile();
}

// Looks for the marker on every call, so creating or deleting it takes effect without a restart.
bool WidgetUpdater::devMode() const
{
    return QFileInfo::exists(m_devModeMarker);
}

void WidgetUpdater::removeStaging() const
{
    QDir(m_folder + QStringLiteral("/.staging")).removeRecursively();
}

// In dev mode no version is reported, which also keeps bundleMessageFor() silent.
std::optional<QString> WidgetUpdater::installedBundleVersion() const
{
    if (devMode())
        return std::nullopt;
    return loadState().active;
}

// With 1.4.0 installed, a page on 1.3.0 gets the message, while pages on 1.4.0 or 1.5.0 get
// nothing. A page version with a non-numeric piece gets nothing either, as isNewerDottedVersion()
// is false for it.
std::optional<QJsonObject> WidgetUpdater::bundleMessageFor(const QString& pageVersion) const
{
    const auto installed = installedBundleVersion();
    if (!installed || !isNewerDottedVersion(*installed, pageVersion))
        return std::nullopt;
    return bundleMessage(*installed);
}

// --- launch ---------------------------------------------------------------------------

void WidgetUpdater::seedFromBundle()
{
    removeStaging();
    WidgetState state = loadState();
    const QString archive = m_resourcesFolder + QLatin1Char('/') + archiveName + QStringLiteral(".zip");
    const bool activeInstalled = state.active && hasEntry(*state.active);
    // The lambda lets each early return skip only the seeding; the cleanup, the self-check and the
    // config sync below still run.
    [&] {
        if (!QFileInfo(archive).isFile()) {
            logLine(logPrefix + QStringLiteral("No bundled %1.zip; keeping %2 installed bundle")
                                    .arg(archiveName, state.active.value_or(QStringLiteral("no"))));
            return;
        }
        const auto hash = sha256HexOfFile(archive);
        if (!hash) {
            logLine(logPrefix + QStringLiteral("Cannot hash the bundled widget: ") + hash.error());
            return;
        }
        // The same archive was handled on an earlier launch and its result is still on disk. If
        // the active entry file is gone, the archive is unpacked again despite the matching
        // checksum.
        if (state.seedChecksum == *hash && activeInstalled)
            return;
        const auto staged = stageArchive(archive, std::nullopt);
        if (!staged) {
            logLine(logPrefix + QStringLiteral("Failed to seed the widget: ") + staged.error());
            return;
        }
        const auto& [folder, version] = *staged;
        // With 1.4.0 active and 1.3.0 in the archive, 1.4.0 stays. The archive's hash is recorded
        // all the same, so the next launch stops at the checksum comparison instead of unpacking
        // it again. Equal versions fall through and are reinstalled.
        if (activeInstalled && isNewerDottedVersion(*state.active, version)) {
            QDir(folder).removeRecursively();
            state.seedChecksum = *hash;
            saveState(state);
            logLine(logPrefix + QStringLiteral("Keeping widget %1; bundled %2 is older").arg(*state.active, version));
            return;
        }
        if (auto installed = installStaged(folder, version); !installed) {
            QDir(folder).removeRecursively();
            logLine(logPrefix + QStringLiteral("Failed to seed the widget: ") + installed.error());
            return;
        }
        // activate() already saves the state, but without the new checksum; the second save adds
        // it. If the process ends between the two, the next launch merely seeds again.
        activate(version, state);
        // The stored number described a remote release, not this archive, so the next update check
        // asks the endpoint from 0.
        state.remoteInternalVersion = 0;
        state.seedChecksum = *hash;
        saveState(state);
        logLine(logPrefix + QStringLiteral("Seeded widget %1 from the app bundle").arg(version));
    }();
    removeStaging();
    verifyActiveWidget();
    syncWidgetPathsToConfig();
}

// Copies the state file's versions into the config as folder paths, with an empty string for an
// unset one. It reads from disk, so callers must save their state first.
void WidgetUpdater::syncWidgetPathsToConfig()
{
    const WidgetState state = loadState();
    const QString active = state.active ? versionFolder(*state.active) : QString();
    const QString previous = state.previous ? versionFolder(*state.previous) : QString();
    const ZenkConfig config = ZenkConfig::load();
    // Skips the config write when both paths already match, which is the usual case at launch.
    if (config.aiAssistant.assetPath == active && config.aiAssistant.previousAssetPath == previous)
        return;
    ZenkConfig::update([&](ZenkConfig& c) {
        c.aiAssistant.assetPath = active;
        c.aiAssistant.previousAssetPath = previous;
    });
}

// --- update check ---------------------------------------------------------------------

bool WidgetUpdater::checkForUpdate()
{
    if (devMode())
        return true;
    const WidgetState state = loadState();
    if (!state.active)
        return true;
    const QString active = *state.active;
    auto failed = [this](const QString& error) {
        logLine(logPrefix + QStringLiteral("Widget update check failed: ") + error);
        removeStaging();
        return false;
    };
    // Reloads the state under the lock instead of saving the copy read before the network request,
    // which would undo changes made meanwhile.
    auto keepInternal = [this](qint64 internal) {
        QMutexLocker lock(&m_queue);
        WidgetState fresh = loadState();
        fresh.remoteInternalVersion = internal;
        saveState(fresh);
    };
    const auto answer = m_tools.fetchRemoteResource(remoteName, state.remoteInternalVersion);
    if (!answer)
        return failed(answer.error());
    if (!*answer || !(*answer)->updateAvailable)
        return true;
    const BundledToolUpdater::RemoteResource remote = (*answer)->resource;
    if (remote.version == active) {
        keepInternal(remote.internalVersion);
        return true;
    }
    // Also catches a published version with a non-numeric piece. Storing its internal number means
    // the next request starts from this release.
    if (!isNewerDottedVersion(remote.version, active)) {
        keepInternal(remote.internalVersion);
        logLine(logPrefix + QStringLiteral("Keeping widget %1; published %2 is not newer").arg(active, remote.version));
        return true;
    }
    if (state.rejected.contains(remote.version)) {
        logLine(logPrefix + QStringLiteral("Widget %1 was rejected earlier, not retrying").arg(remote.version));
        return true;
    }
    if (!remote.checksum || remote.checksum->isEmpty())
        return failed(QStringLiteral("the release of widget %1 has no checksum").arg(remote.version));
    logLine(logPrefix + QStringLiteral("Widget %1 \u2192 %2 available, downloading").arg(active, remote.version));
    const QString archive = m_folder + QStringLiteral("/.staging/") + remoteName + QLatin1Char('-') + remote.version + QStringLiteral(".zip");
    if (auto downloaded = m_tools.download(remote.downloadUrl, archive); !downloaded)
        return failed(downloaded.error());
    // The signature is checked before anything is unpacked; stageArchive() then compares the
    // checksum, also ahead of extraction.
    if (auto verified = verifyArchiveSignature(archive, remote.signature, m_tools.signingKey()); !verified)
        return failed(verified.error());
    const auto staged = stageArchive(archive, remote.checksum);
    if (!staged)
        return failed(staged.error());
    const auto& [folder, version] = *staged;
    // The archive names its own version, and it must be the one announced; otherwise a release
    // offered as 1.5.0 could install as 1.4.0.
    if (version != remote.version) {
        QDir(folder).removeRecursively();
        return failed(QStringLiteral("version mismatch: expected %1, the archive holds %2").arg(remote.version, version));
    }
    if (auto installed = installStaged(folder, version); !installed) {
        QDir(folder).removeRecursively();
        return failed(installed.error());
    }
    removeStaging();
    {
        // The download may have taken long, so the state is read again under the lock; a rollback
        // in the meantime keeps its rejected entry.
        QMutexLocker lock(&m_queue);
        WidgetState fresh = loadState();
        activate(remote.version, fresh);
        fresh.remoteInternalVersion = remote.internalVersion;
        saveState(fresh);
    }
    logLine(logPrefix + QStringLiteral("Activated widget %1").arg(remote.version));
    return true;
}

// On success the caller owns the returned folder and must install or remove it; on failure after
// its creation the folder is already gone.
std::expected<std::pair<QString, QString>, QString> WidgetUpdater::stageArchive(const QString& archive,
                                                                                const std::optional<QString>& expectedChecksum)
{
    if (expectedChecksum) {
        const auto actual = sha256HexOfFile(archive);
        if (!actual)
            return std::unexpected(actual.error());
        // Brings the published form to that of sha256HexOfFile(): "sha256:AB12" becomes "ab12".
        const QString expected = QString(*expectedChecksum).remove(QStringLiteral("sha256:")).toLower();
        if (*actual != expected)
            return std::unexpected(QStringLiteral("checksum mismatch: expected %1, got %2").arg(expected, *actual));
    }
    // A fresh UUID gives each extraction an empty folder, so files of another attempt cannot mix
    // with it.
    const QString folder = m_folder + QStringLiteral("/.staging/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("cannot create %1").arg(folder));
    auto fail = [&folder](const QString& error) -> std::expected<std::pair<QString, QString>, QString> {
        QDir(folder).removeRecursively();
        return std::unexpected(error);
    };
    if (auto extracted = ArchiveExtractor::extract(archive, folder); !extracted)
        return fail(extracted.error());
    if (!QFileInfo(folder + QLatin1Char('/') + entryFile).isFile())
        return fail(QStringLiteral("archive holds no ") + entryFile);
    QFile manifest(folder + QStringLiteral("/version.json"));
    QString version;
    if (manifest.open(QIODevice::ReadOnly)) {
        const QJsonValue value = QJsonDocument::fromJson(manifest.readAll()).object().value(QStringLiteral("version"));
        if (value.isString())
            version = value.toString();
    }
    // The version becomes a folder name and is compared piece by piece later. A missing manifest,
    // broken JSON or a non-string value leaves it empty and ends here too.
    if (!isDottedNumeric(version))
        return fail(QStringLiteral("archive holds no version.json with a dotted-numeric version"));
    return std::pair{folder, version};
}

// Staging and versions share one parent folder, so a rename moves the finished tree in one step
// and no half-copied version appears. On failure the staged folder is left for the caller to
// remove.
std::expected<void, QString> WidgetUpdater::installStaged(const QString& staged, const QString& version)
{
    const QString versions = m_folder + QStringLiteral("/versions");
    if (!QDir().mkpath(versions))
        return std::unexpected(QStringLiteral("cannot create %1").arg(versions));
    const QString target = versionFolder(version);
    // The rename does not replace an existing folder, so an earlier install of the same version
    // has to go first.
    if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
        return std::unexpected(QStringLiteral("cannot replace %1").arg(target));
    if (!QDir().rename(staged, target))
        return std::unexpected(QStringLiteral("cannot move %1 to %2").arg(staged, target));
    return {};
}

// The version must already be installed. `state` is changed in place, so callers can adjust it
// afterwards and save again.
void WidgetUpdater::activate(const QString& version, WidgetState& state)
{
    // With 1.3.0 active and 1.2.0 previous, activating 1.4.0 makes 1.3.0 the previous one, and
    // 1.2.0 is pruned. Activating 1.3.0 again leaves 1.2.0 as it is. An outgoing version without
    // its entry file is no use for a rollback and is not kept.
    if (!state.active)
        state.previous.reset();
    else if (*state.active != version)
        state.previous = hasEntry(*state.active) ? state.active : std::nullopt;
    state.active = version;
    // The order matters: the sync reads the saved state, and old folders are deleted only once the
    // config has moved off them.
    saveState(state);
    syncWidgetPathsToConfig();
    pruneVersions(state);
    emit bundleActivated(bundleMessage(version));
}

void WidgetUpdater::pruneVersions(const WidgetState& state) const
{
    QDir versions(m_folder + QStringLiteral("/versions"));
    for (const QString& entry : versions.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // An unset optional equals no entry, so with neither version set everything in the folder
        // is removed.
        if (entry == state.active || entry == state.previous)
            continue;
        const QString path = versions.filePath(entry);
        // A link to a folder is removed as a link, leaving its target alone.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// --- self-check -----------------------------------------------------------------------

void WidgetUpdater::verifyActiveWidget()
{
    const WidgetState state = loadState();
    if (!state.active || hasEntry(*state.active))
        return;
    logLine(logPrefix + QStringLiteral("Active widget %1 is missing %2, rolling back").arg(*state.active, entryFile));
    QMutexLocker lock(&m_queue);
    rollbackLocked();
}

void WidgetUpdater::rollback()
{
    QMutexLocker lock(&m_queue);
    rollbackLocked();
}

// Expects the caller to hold m_queue. It works on a freshly loaded state, so a rollback finished
// just before is taken into account.
void WidgetUpdater::rollbackLocked()
{
    WidgetState state = loadState();
    if (!state.active)
        return;
    const QString broken = *state.active;
    if (state.previous && *state.previous != broken && hasEntry(*state.previous)) {
        if (!state.rejected.contains(broken))
            state.rejected << broken;
        const QString previous = *state.previous;
        activate(previous, state);
        // activate() has just stored the broken version as previous if its entry file exists.
        // Clearing it, saving and syncing again keeps a second rollback from returning to it.
        state.previous.reset();
        saveState(state);
        syncWidgetPathsToConfig();
        logLine(logPrefix + QStringLiteral("Rolled the widget back to %1").arg(previous));
        return;
    }
    // With no active version, update checks return early and the next seedFromBundle() installs
    // the shipped archive again, whatever its checksum. The broken version is not added to the
    // rejected list here.
    state.active.reset();
    state.previous.reset();
    saveState(state);
    syncWidgetPathsToConfig();
    logLine(logPrefix + QStringLiteral("Widget %1 is unusable and there is nothing to roll back to").arg(broken));
}

} // namespace zenk

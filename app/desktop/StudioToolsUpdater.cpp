/*
 * Installs the helper programs and switches them between versions. A version sits in a folder such
 * as versions/opencode/2.2.0/ below the tools folder, and a symlink at the top names the one in
 * use. stage() fills such a folder from a bundled or downloaded zip, activate() moves the link,
 * and a JSON file for each tool records the active, previous, pending and rejected versions. A
 * pass runs on a worker thread; what it stages waits until the tool's activation rule allows the
 * switch or the next launch makes it. Background work changes the state files under m_queue, while
 * the timers belong to the object's own thread.
 */
#include "desktop/StudioToolsUpdater.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "runtimes/ArchiveExtractor.h"
#include "services/Mailservice.h"
#include "startup/Zenk.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>
#include <QUuid>
#include <QThreadPool>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

#ifndef ZENK_TOOLS_SIGNING_PUBLIC_KEY
#define ZENK_TOOLS_SIGNING_PUBLIC_KEY ""
#endif

namespace zenk {

namespace {

const QString logPrefix = QStringLiteral("[ToolUpdater] ");

QString machineName()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return QSysInfo::currentCpuArchitecture();
    return QString::fromLatin1(name.machine);
}

// Seconds since the start of 2001 in UTC; one day later reads 86400. pendingSince is stored on
// this scale, so another reference date would shift the age of versions already waiting.
double secondsSinceReferenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
}

void removeQuietly(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows links, so without the second test a link to a folder would have its target
    // emptied instead of the link removed.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

QString installedInternalKey(const BundledTool& tool)
{
    // Holds the internal version of the bundle last seeded or passed over for a newer one. It
    // lives in the user defaults, so it can outlast the state file.
    return QStringLiteral("installed_resource_internal_") + tool.executableName;
}

QString installedChecksumKey(const BundledTool& tool)
{
    return QStringLiteral("installed_resource_checksum_") + tool.executableName;
}

std::optional<QString> optionalString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

} // namespace

// --- state ----------------------------------------------------------------------------

QJsonObject BundledToolState::toJson() const
{
    QJsonObject o;
    if (active)
        o.insert(QStringLiteral("active"), *active);
    if (previous)
        o.insert(QStringLiteral("previous"), *previous);
    if (pending)
        o.insert(QStringLiteral("pending"), *pending);
    if (pendingSince)
        o.insert(QStringLiteral("pendingSince"), *pendingSince);
    o.insert(QStringLiteral("remoteInternalVersion"), remoteInternalVersion);
    o.insert(QStringLiteral("rejected"), QJsonArray::fromStringList(rejected));
    return o;
}

std::optional<BundledToolState> BundledToolState::fromJson(const QJsonObject& o)
{
    const QJsonValue remote = o.value(QStringLiteral("remoteInternalVersion"));
    const QJsonValue rejected = o.value(QStringLiteral("rejected"));
    // Either field missing or of another type voids the whole object, and loadState() then starts
    // from a default state.
    if (!remote.isDouble() || !rejected.isArray())
        return std::nullopt;
    BundledToolState s;
    s.active = optionalString(o, "active");
    s.previous = optionalString(o, "previous");
    s.pending = optionalString(o, "pending");
    if (o.value(QStringLiteral("pendingSince")).isDouble())
        s.pendingSince = o.value(QStringLiteral("pendingSince")).toDouble();
    s.remoteInternalVersion = remote.toInteger();
    for (const QJsonValue& v : rejected.toArray()) {
        if (!v.isString())
            return std::nullopt;
        s.rejected << v.toString();
    }
    return s;
}

// --- helpers --------------------------------------------------------------------------

bool isNewerDottedVersion(const QString& a, const QString& b)
{
    // Splits 2.10.0 into 2, 10, 0. One piece that is no number, as in 2.2.0-beta or bundled-1,
    // gives no list, and the comparison below then answers false whichever way round it is asked.
    auto parse = [](const QString& text) -> std::optional<QList<qint64>> {
        QList<qint64> out;
        for (const QString& piece : text.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 value = piece.toLongLong(&ok);
            if (!ok)
                return std::nullopt;
            out << value;
        }
        return out;
    };
    const auto pa = parse(a);
    const auto pb = parse(b);
    if (!pa || !pb)
        return false;
    const qsizetype n = std::max(pa->size(), pb->size());
    for (qsizetype i = 0; i < n; ++i) {
        // Numbers are compared, not text, so 2.10.0 is newer than 2.9.3. A missing piece counts as
        // 0, which makes 2.2 and 2.2.0 equal.
        const qint64 x = pa->value(i, 0);
        const qint64 y = pb->value(i, 0);
        if (x != y)
            return x > y;
    }
    return false;
}

std::expected<QString, QString> sha256HexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray chunk = file.read(4 * 1024 * 1024);
        if (chunk.isEmpty()) {
            // An empty chunk means the end of the file or a read error; without this test a failed
            // read would give the digest of the part read so far.
            if (file.error() != QFileDevice::NoError)
                return std::unexpected(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            break;
        }
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::expected<void, QString> verifyArchiveSignature(const QString& archivePath, const QByteArray& signature,
                                                    const QByteArray& publicKey)
{
    const QString name = QFileInfo(archivePath).fileName();
    // An Ed25519 public key has 32 bytes and a signature 64. Both lengths are checked first
    // because the OpenSSL calls below get raw pointers with fixed sizes.
    if (publicKey.size() != 32)
        return std::unexpected(QStringLiteral("no signing key is built in: %1 cannot be verified").arg(name));
    if (signature.size() != 64)
        return std::unexpected(QStringLiteral("signature verification failed for %1: no valid signature").arg(name));
    const auto hex = sha256HexOfFile(archivePath);
    if (!hex)
        return std::unexpected(hex.error());
    // The signature covers the 32 raw bytes of the archive's SHA-256 digest, not the archive
    // itself nor the hex text, so the signing side has to sign the same bytes.
    const QByteArray digest = QByteArray::fromHex(hex->toLatin1());
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.constData()), 32);
    if (!key)
        return std::unexpected(QStringLiteral("signature verification failed for %1: unusable key").arg(name));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so OpenSSL wants a null digest type and the one-shot verify call.
    // A result other than 1 counts as failure, negative error codes included.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1
              && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                                  reinterpret_cast<const unsigned char*>(digest.constData()), size_t(digest.size()))
                     == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok)
        return std::unexpected(QStringLiteral("signature verification failed for %1").arg(name));
    return {};
}

QByteArray builtInToolsSigningKey()
{
    return QByteArray::fromBase64(QByteArrayLiteral(ZENK_TOOLS_SIGNING_PUBLIC_KEY));
}

// --- updater --------------------------------------------------------------------------

QList<BundledTool> BundledToolUpdater::defaultTools()
{
    // mailserver has no remote name, so passes skip it and seedFromBundle() compares its archive
    // by digest. For the others the suffix names the platform, as in opencode-linux-x86_64.
    // Raising a tool's internal number makes the next launch look at its archive again.
    const QString suffix = QStringLiteral("-linux-") + machineName();
    return {
        {QStringLiteral("opencode"), QStringLiteral("opencode"), QStringLiteral("opencode") + suffix, 15,
         QStringLiteral("2.2.0"), BundledToolActivation::whenNoAgentRunning},
        {QStringLiteral("zenk-devtools-helper"), QStringLiteral("zenk-devtools-helper"),
         QStringLiteral("zenk-devtools-helper") + suffix, 34, QStringLiteral("0.28.4"), BundledToolActivation::whenDevtoolsIdle},
        {QStringLiteral("mailserver"), QStringLiteral("mailserver"), QString(), 1, QStringLiteral("bundled-1"),
         BundledToolActivation::immediate},
    };
}

BundledToolUpdater::BundledToolUpdater(QString toolsFolder, QString resourcesFolder, QList<BundledTool> tools, QObject* parent)
    : QObject(parent)
    , m_toolsFolder(QDir::cleanPath(toolsFolder))
    , m_resourcesFolder(std::move(resourcesFolder))
    , m_tools(std::move(tools))
    , m_signingKey(builtInToolsSigningKey())
    , m_schedule([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; })
{
    m_daily.setInterval(int(ToolUpdateSchedule::dailyInterval * 1000));
    connect(&m_daily, &QTimer::timeout, this, &BundledToolUpdater::checkNow);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // retryFired() also clears the armed mark, so it has to be called each time the timer
        // fires, or no later retry could be armed.
        if (m_schedule.retryFired() == ToolUpdateSchedule::Action::check)
            checkNow();
        else
            applyPendingUpdates(false);
    });
}

BundledToolUpdater& BundledToolUpdater::shared()
{
    // Built on first use and not deleted. The object belongs to the thread that makes this first
    // call, and its timers and queued calls need an event loop there.
    static BundledToolUpdater* instance = new BundledToolUpdater(Paths::binToolsPath(), Paths::resourcesDir(), defaultTools());
    return *instance;
}

void BundledToolUpdater::installApplicationTools()
{
    Zenk::installCliTools();
    Mailservice::setMailserverInstaller([]() -> std::expected<void, QString> {
        if (auto installed = shared().ensureInstalled(QStringLiteral("mailserver")); !installed)
            return std::unexpected(installed.error());
        return {};
    });
    shared().prepareBundledTools();
}

std::optional<BundledTool> BundledToolUpdater::sidecarTool() const
{
    for (const BundledTool& tool : m_tools) {
        if (tool.activation == BundledToolActivation::whenDevtoolsIdle)
            return tool;
    }
    return std::nullopt;
}

QString BundledToolUpdater::statePath(const BundledTool& tool) const
{
    return m_toolsFolder + QStringLiteral("/.") + tool.executableName + QStringLiteral(".state.json");
}

QString BundledToolUpdater::versionFolder(const BundledTool& tool, const QString& version) const
{
    return m_toolsFolder + QStringLiteral("/versions/") + tool.executableName + QLatin1Char('/') + version;
}

BundledToolState BundledToolUpdater::loadState(const BundledTool& tool) const
{
    QFile file(statePath(tool));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // A file that is missing, unreadable or malformed gives a default state, so callers cannot
    // tell a first start from a lost file.
    if (!doc.isObject())
        return {};
    return BundledToolState::fromJson(doc.object()).value_or(BundledToolState{});
}

void BundledToolUpdater::saveState(const BundledToolState& state, const BundledTool& tool) const
{
    QDir().mkpath(m_toolsFolder);
    // QSaveFile replaces the old file at commit(), so a reader finds the old or the new text
    // whole. A failure is logged but not reported: the caller goes on with the state in memory.
    QSaveFile file(statePath(tool));
    // QJsonDocument writes object keys sorted.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state.toJson()).toJson(QJsonDocument::Indented)) < 0
        || !file.commit())
        logLine(logPrefix + QStringLiteral("Failed to persist state for %1: %2").arg(tool.executableName, file.errorString()));
}

std::expected<void, QString> BundledToolUpdater::activate(const BundledTool& tool, const QString& version, BundledToolState& state)
{
    // Switches the link to a version already in place, then updates and saves the state. Errors
    // return before state is touched, so the old record is kept. No lock is taken here:
    // activatePending() and activateAndRestartSidecar() hold m_queue before they get this far.
    const QString exe = tool.executableName;
    const QString binary = versionFolder(tool, version) + QLatin1Char('/') + exe;
    if (!QFileInfo::exists(binary))
        return std::unexpected(QStringLiteral("%1: no such file").arg(binary));
    const QString temporaryLink = m_toolsFolder + QStringLiteral("/.") + exe + QStringLiteral(".link");
    const QByteArray tmp = QFile::encodeName(temporaryLink);
    // symlink() fails on an existing name, so a link left by an interrupted switch has to go
    // first. ENOENT is the usual case.
    if (::unlink(tmp.constData()) != 0 && errno != ENOENT)
        return std::unexpected(QStringLiteral("cannot remove %1: %2").arg(temporaryLink, QString::fromLocal8Bit(std::strerror(errno))));
    // Relative to the folder of the link: opencode points to versions/opencode/2.2.0/opencode, so
    // the tools folder can move as a whole.
    const QByteArray destination = QFile::encodeName(QStringLiteral("versions/") + exe + QLatin1Char('/') + version + QLatin1Char('/') + exe);
    if (::symlink(destination.constData(), tmp.constData()) != 0)
        return std::unexpected(QStringLiteral("cannot link %1: %2").arg(temporaryLink, QString::fromLocal8Bit(std::strerror(errno))));
    // rename(2) replaces the old link in one step: the tool is never missing.
    if (::rename(tmp.constData(), QFile::encodeName(m_toolsFolder + QLatin1Char('/') + exe).constData()) != 0) {
        // Saved because unlink() may overwrite errno.
        const int error = errno;
        ::unlink(tmp.constData());
        return std::unexpected(QStringLiteral("cannot switch %1: %2").arg(exe, QString::fromLocal8Bit(std::strerror(error))));
    }
    // Activating the active version again leaves previous alone; otherwise it would become its own
    // way back. The old version is kept for the sidecar, where rollBack() needs it: going from
    // 0.28.4 to 0.29.0 leaves 0.28.4 as previous.
    if (state.active != version) {
        if (tool.activation == BundledToolActivation::whenDevtoolsIdle)
            state.previous = state.active;
        else
            state.previous.reset();
        state.active = version;
    }
    if (state.pending == version) {
        state.pending.reset();
        state.pendingSince.reset();
    }
    // The server's number for a download is kept in memory until its version is switched in. After
    // a restart the map is empty, and checkTool() records the number once the server names the
    // active version.
    if (const auto staged = m_stagedInternalVersions.find(exe); staged != m_stagedInternalVersions.end()) {
        state.remoteInternalVersion = staged.value();
        m_stagedInternalVersions.erase(staged);
    }
    saveState(state, tool);
    pruneVersions(tool, state);
    refreshPendingDevtoolsUpdate();
    return {};
}

void BundledToolUpdater::pruneVersions(const BundledTool& tool, const BundledToolState& state) const
{
    QDir folder(m_toolsFolder + QStringLiteral("/versions/") + tool.executableName);
    if (!folder.exists())
        return;
    // Keeps at most three folders. With none of the three set every entry goes, so the state
    // passed in has to be filled in first.
    QSet<QString> keep;
    for (const auto& v : {state.active, state.previous, state.pending}) {
        if (v)
            keep.insert(*v);
    }
    const auto entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!keep.contains(entry))
            removeQuietly(folder.filePath(entry));
    }
}

std::expected<void, QString> BundledToolUpdater::stage(const BundledTool& tool, const QString& version, const QString& archive,
                                                       const std::optional<QString>& checksum, bool force,
                                                       const std::optional<std::pair<QByteArray, QByteArray>>& signatureAndKey)
{
    // Checks come before unpacking, unpacking happens in a temporary folder, and the target is
    // replaced at the end. The state file and the link are not touched: checkTool() records the
    // version as pending, seedFromBundle() activates it.
    const QString exe = tool.executableName;
    // A version is a single folder name: nothing that could leave versions/<exe>/.
    if (version.isEmpty() || version.contains(QLatin1Char('/')) || version == QLatin1String(".") || version == QLatin1String(".."))
        return std::unexpected(QStringLiteral("invalid version %1 for %2").arg(version, exe));
    const QString target = versionFolder(tool, version);
    if (QFileInfo::exists(target + QLatin1Char('/') + exe) && !force)
        return {};
    if (checksum) {
        const auto actual = sha256HexOfFile(archive);
        if (!actual)
            return std::unexpected(actual.error());
        // The expected value may carry a prefix and capitals: sha256:AB12 is compared as ab12.
        const QString expected = QString(*checksum).remove(QStringLiteral("sha256:")).toLower();
        if (*actual != expected)
            return std::unexpected(QStringLiteral("checksum mismatch for %1 %2: got %3, expected %4").arg(exe, version, *actual, expected));
    }
    // The pair holds the signature first and the key second; swapped, the length tests would
    // refuse it.
    if (signatureAndKey) {
        if (auto verified = verifyArchiveSignature(archive, signatureAndKey->first, signatureAndKey->second); !verified)
            return std::unexpected(verified.error());
    }
    // Lies in the tools folder like the target, so the rename at the end normally stays on one
    // file system. Remains of an interrupted run are cleared, or their files would mix with the
    // new ones.
    const QString temporary = m_toolsFolder + QStringLiteral("/.") + exe + QLatin1Char('-') + version + QStringLiteral(".tmp");
    if (QFileInfo::exists(temporary) && !QDir(temporary).removeRecursively())
        return std::unexpected(QStringLiteral("cannot remove %1").arg(temporary));
    if (!QDir().mkpath(temporary))
        return std::unexpected(QStringLiteral("cannot create %1").arg(temporary));
    // Refusals above leave an existing target as it was; from here on a failure removes it
    // together with the temporary folder, so that no half-made version is found later.
    auto fail = [&](const QString& error) -> std::expected<void, QString> {
        removeQuietly(temporary);
        removeQuietly(target);
        return std::unexpected(error);
    };
    if (auto extracted = ArchiveExtractor::extract(archive, temporary); !extracted)
        return fail(extracted.error());
    const QString binary = temporary + QLatin1Char('/') + tool.resourceName;
    // isFile() follows links, so a link in the archive needs a test of its own: moved to the
    // target it could point outside the folder.
    const QFileInfo binaryInfo(binary);
    if (!binaryInfo.exists() || binaryInfo.isSymLink() || !binaryInfo.isFile())
        return fail(QStringLiteral("%1: no such file").arg(binary));
    if (!QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                           | QFile::ReadOther | QFile::ExeOther))
        return fail(QStringLiteral("cannot make %1 executable").arg(binary));
    // Cleared this late so that the new binary is ready first, and cleared at all because
    // QFile::rename() does not overwrite an existing file.
    removeQuietly(target);
    if (!QDir().mkpath(target))
        return fail(QStringLiteral("cannot create %1").arg(target));
    if (!QFile::rename(binary, target + QLatin1Char('/') + exe))
        return fail(QStringLiteral("cannot move %1 into %2").arg(binary, target));
    removeQuietly(temporary);
    return {};
}

// --- launch ---------------------------------------------------------------------------

void BundledToolUpdater::prepareBundledTools()
{
    for (const BundledTool& tool : m_tools) {
        // The bundled version is put in place first and a waiting one activated after it, so the
        // link can end on the waiting one. Both calls may rewrite the state file, which is why it
        // is loaded after them.
        seedFromBundle(tool);
        activateStagedAtLaunch(tool);
        BundledToolState state = loadState(tool);
        if (tool.activation != BundledToolActivation::whenDevtoolsIdle && state.previous) {
            state.previous.reset();
            saveState(state, tool);
        }
        pruneVersions(tool, state);
        removeQuietly(m_toolsFolder + QStringLiteral("/.staging"));
    }
}

std::expected<QString, QString> BundledToolUpdater::ensureInstalled(const QString& executableName)
{
    for (const BundledTool& tool : m_tools) {
        if (tool.executableName != executableName)
            continue;
        // Seeding and activation log their failures and return nothing, so the test of the link
        // below is what turns a failure into an error for the caller.
        seedFromBundle(tool);
        activateStagedAtLaunch(tool);
        const QString link = m_toolsFolder + QLatin1Char('/') + executableName;
        if (!QFileInfo(link).isExecutable())
            return std::unexpected(QStringLiteral("%1 is not installed: %2.zip is missing or unusable").arg(executableName, tool.resourceName));
        return link;
    }
    return std::unexpected(QStringLiteral("%1 is no tool of this application").arg(executableName));
}

// Brings the version that came with the application into place. The possible outcomes, in order:
// already installed, an old plain file moved into the versioned layout, no archive, a newer
// version kept, or an install from the archive.
void BundledToolUpdater::seedFromBundle(const BundledTool& tool)
{
    const QString exe = tool.executableName;
    const QString link = m_toolsFolder + QLatin1Char('/') + exe;
    const int installed = UserDefaults::value(installedInternalKey(tool), 0).toInt();
    BundledToolState state = loadState(tool);
    const QFileInfo linkInfo(link);
    const bool isLink = linkInfo.isSymLink();
    const bool exists = linkInfo.exists();  // follows the link
    const QString archive = m_resourcesFolder + QLatin1Char('/') + tool.resourceName + QStringLiteral(".zip");
    // A tool that is never updated remotely keeps one version name for every build: its
    // archive's digest tells a rebuilt one from the installed copy.
    std::optional<QString> archiveDigest;
    if (tool.remoteResourceName.isEmpty() && QFileInfo(archive).isFile()) {
        if (const auto digest = sha256HexOfFile(archive))
            archiveDigest = *digest;
    }
    // No digest counts as the same build, so a missing archive or a tool with a remote name does
    // not force a new install. A digest with no stored one to match does.
    const bool sameBuild = !archiveDigest || UserDefaults::stringValue(installedChecksumKey(tool)) == archiveDigest;
    if (installed == tool.bundledInternalVersion && exists && sameBuild) {
        if (!isLink) {
            migrateFlatLayout(tool, tool.bundledVersion, state);
        } else if (!state.active) {
            // The link works but no version is recorded. Left so, and with nothing else recorded,
            // pruneVersions() would empty the versions folder.
            state.active = tool.bundledVersion;
            saveState(state, tool);
        }
        return;
    }
    if (!QFileInfo::exists(archive)) {
        logLine(logPrefix + QStringLiteral("Missing bundled archive %1.zip").arg(tool.resourceName));
        return;
    }
    // A newer version that is still there is kept; one whose binary is gone is not worth
    // keeping over a working bundled one.
    if (isLink && exists && state.active && isNewerDottedVersion(*state.active, tool.bundledVersion)) {
        // Notes this bundle as dealt with, so later launches end at the test above. With 2.3.0
        // active and 2.2.0 bundled, 2.3.0 stays.
        UserDefaults::setValue(installedInternalKey(tool), tool.bundledInternalVersion);
        logLine(logPrefix + QStringLiteral("Keeping %1 %2; bundled %3 is older").arg(exe, *state.active, tool.bundledVersion));
        return;
    }
    // Forced, because the version name can stay the same while the contents change, as with
    // bundled-1. No checksum or signature is passed for an archive from the application's own
    // resources.
    auto staged = stage(tool, tool.bundledVersion, archive, std::nullopt, true);
    if (staged)
        staged = activate(tool, tool.bundledVersion, state);
    if (!staged) {
        logLine(logPrefix + QStringLiteral("Failed to seed %1: %2").arg(exe, staged.error()));
        return;
    }
    // The number that the next request sends. It is set after activate(), which may have put in
    // the number of a staged download, and saved again for that reason.
    state.remoteInternalVersion = 0;
    saveState(state, tool);
    // Written after success alone, so a failed install is tried again at the next launch.
    UserDefaults::setValue(installedInternalKey(tool), tool.bundledInternalVersion);
    if (archiveDigest)
        UserDefaults::setValue(installedChecksumKey(tool), *archiveDigest);
    logLine(logPrefix + QStringLiteral("Seeded %1 %2 from the app bundle").arg(exe, tool.bundledVersion));
}

void BundledToolUpdater::migrateFlatLayout(const BundledTool& tool, const QString& version, BundledToolState& state)
{
    const QString exe = tool.executableName;
    const QString folder = versionFolder(tool, version);
    auto failed = [&](const QString& error) {
        logLine(logPrefix + QStringLiteral("Failed to migrate %1 into the versioned layout: %2").arg(exe, error));
    };
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("cannot create %1").arg(folder));
    QFile::remove(folder + QLatin1Char('/') + exe);
    // From here until activate() renames its link into place the tool has no entry in the tools
    // folder. If activation fails, the next seedFromBundle() finds nothing there and turns to the
    // archive.
    if (!QFile::rename(m_toolsFolder + QLatin1Char('/') + exe, folder + QLatin1Char('/') + exe))
        return failed(QStringLiteral("cannot move %1").arg(exe));
    if (auto activated = activate(tool, version, state); !activated)
        return failed(activated.error());
    logLine(logPrefix + QStringLiteral("Migrated flat %1 into versions/%2").arg(exe, version));
}

void BundledToolUpdater::activateStagedAtLaunch(const BundledTool& tool)
{
    // Switches without asking the activation rule, unlike applyPendingUpdate(). On failure the
    // file on disk still names the version as pending, so a later launch tries again.
    BundledToolState state = loadState(tool);
    if (!state.pending)
        return;
    const QString pending = *state.pending;
    if (auto activated = activate(tool, pending, state); !activated)
        logLine(logPrefix + QStringLiteral("Failed to activate staged %1 %2: %3").arg(tool.executableName, pending, activated.error()));
    else
        logLine(logPrefix + QStringLiteral("Activated staged %1 %2 at launch").arg(tool.executableName, pending));
}

// --- remote ---------------------------------------------------------------------------

QString BundledToolUpdater::apiBaseURL()
{
    if (const auto stored = UserDefaults::stringValue(QStringLiteral("zenk_api_base_url")); stored && !stored->isEmpty())
        return *stored;
    if (const QString env = qEnvironmentVariable("ZENK_API_URL"); !env.isEmpty())
        return env;
    return QStringLiteral("https://zenk.dev");
}

namespace {

// One blocking request on the calling thread, with its own network manager.
struct BlockingReply {
    int status = 0;
    QByteArray body;
    QString error;
};

BlockingReply blockingGet(const QNetworkRequest& request)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    BlockingReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    // Qt also reports 404 and 500 as network errors. Testing the status keeps these apart from a
    // failed connection, which fetchRemoteResource() needs in order to read 404 as no update.
    if (reply->error() != QNetworkReply::NoError && out.status == 0)
        out.error = reply->errorString();
    reply->deleteLater();
    return out;
}

QString deviceIdentifier()
{
    const QString key = QStringLiteral("device_id");
    if (const auto stored = UserDefaults::stringValue(key); stored && !stored->isEmpty())
        return *stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    UserDefaults::setValue(key, created);
    return created;
}

} // namespace

std::expected<std::optional<BundledToolUpdater::RemoteAnswer>, QString>
BundledToolUpdater::fetchRemoteResource(const QString& name, qint64 internalVersion)
{
    // The number tells the server what was last recorded from it: after seeding, the path ends in
    // a form such as opencode-linux-x86_64/0/.
    const QUrl url(apiBaseURL() + QStringLiteral("/api/resource-update/") + name + QLatin1Char('/') + QString::number(internalVersion)
                   + QLatin1Char('/'));
    // An unusable base address counts as no update, not as a failure, so it arms no retry.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::optional<RemoteAnswer>{};
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    const QString appVersion = QCoreApplication::applicationVersion();
    request.setRawHeader("X-Zenk-Version", (appVersion.isEmpty() ? QStringLiteral("1.0.0") : appVersion).toUtf8());
    request.setRawHeader("X-Zenk-Platform", "linux");
    request.setRawHeader("X-OS-Version", QSysInfo::kernelVersion().toUtf8());
    request.setRawHeader("X-Zenk-Device-ID", deviceIdentifier().toUtf8());
    const BlockingReply reply = blockingGet(request);
    if (!reply.error.isEmpty())
        return std::unexpected(reply.error);
    if (reply.status == 404)
        return std::optional<RemoteAnswer>{};
    if (reply.status != 200)
        return std::unexpected(QStringLiteral("bad server response (%1) from %2").arg(reply.status).arg(url.toString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (!doc.isObject())
        return std::unexpected(QStringLiteral("cannot parse the answer of %1").arg(url.toString()));
    const QJsonObject o = doc.object();
    RemoteAnswer answer;
    answer.resource.version = o.value(QStringLiteral("version")).toString();
    if (answer.resource.version.isEmpty())
        return std::unexpected(QStringLiteral("cannot parse the answer of %1: no version").arg(url.toString()));
    const QJsonValue internal = o.value(QStringLiteral("internalVersion"));
    // Takes 17 and the text 17 alike. Text such as 17b gives 0, and a missing value leaves the
    // default.
    if (internal.isDouble()) {
        answer.resource.internalVersion = internal.toInteger();
    } else if (internal.isString()) {
        bool ok = false;
        const qint64 value = internal.toString().toLongLong(&ok);
        answer.resource.internalVersion = ok ? value : 0;
    }
    const QJsonValue download = o.value(QStringLiteral("downloadUrl"));
    const QString downloadText = download.isString() ? download.toString() : apiBaseURL() + QStringLiteral("/resources/") + name;
    answer.resource.downloadUrl = QUrl(downloadText);
    if (!answer.resource.downloadUrl.isValid())
        return std::unexpected(QStringLiteral("bad download address %1").arg(downloadText));
    answer.updateAvailable = o.value(QStringLiteral("updateAvailable")).toBool(false);
    if (o.value(QStringLiteral("checksum")).isString())
        answer.resource.checksum = o.value(QStringLiteral("checksum")).toString();
    // A missing signature stays empty and is refused later by its length, so a download is not
    // installed unsigned.
    if (o.value(QStringLiteral("signature")).isString())
        answer.resource.signature = QByteArray::fromBase64(o.value(QStringLiteral("signature")).toString().toLatin1());
    return std::optional<RemoteAnswer>{answer};
}

std::expected<void, QString> BundledToolUpdater::download(const QUrl& source, const QString& destination)
{
    QNetworkRequest request(source);
    request.setTransferTimeout(300000);
    const BlockingReply reply = blockingGet(request);
    if (!reply.error.isEmpty())
        return std::unexpected(reply.error);
    if (reply.status != 200)
        return std::unexpected(QStringLiteral("bad server response (%1) from %2").arg(reply.status).arg(source.toString()));
    QDir().mkpath(QFileInfo(destination).absolutePath());
    QSaveFile file(destination);
    // A short write or a failed commit leaves no partial file at the destination for stage() to
    // pick up.
    if (!file.open(QIODevice::WriteOnly) || file.write(reply.body) != reply.body.size() || !file.commit())
        return std::unexpected(QStringLiteral("cannot write %1: %2").arg(destination, file.errorString()));
    return {};
}

void BundledToolUpdater::checkForUpdates()
{
    for (const BundledTool& tool : m_tools) {
        if (!tool.remoteResourceName.isEmpty())
            checkTool(tool);
    }
}

// Returns false when the pass should be tried again; up-to-date, rejected and waiting versions
// count as true. The request, download and staging run without m_queue, which is taken for the
// short rewrites of the state file.
bool BundledToolUpdater::checkTool(const BundledTool& tool)
{
    const QString exe = tool.executableName;
    BundledToolState state = loadState(tool);
    const auto answer = fetchRemoteResource(tool.remoteResourceName, state.remoteInternalVersion);
    if (!answer) {
        logLine(logPrefix + QStringLiteral("Update check for %1 failed: %2").arg(exe, answer.error()));
        return false;
    }
    if (!*answer || !(*answer)->updateAvailable)
        return true;
    const RemoteResource& remote = (*answer)->resource;
    if (state.active == remote.version) {
        QMutexLocker lock(&m_queue);
        BundledToolState fresh = loadState(tool);
        fresh.remoteInternalVersion = remote.internalVersion;
        saveState(fresh, tool);
        return true;
    }
    // rollBack() adds a version here after a failed start. True is returned, so the refusal arms
    // no retry.
    if (state.rejected.contains(remote.version)) {
        logLine(logPrefix + QStringLiteral("%1 %2 was rejected earlier, not retrying").arg(exe, remote.version));
        return true;
    }
    if (state.pending == remote.version) {
        applyPendingUpdate(tool, false);
        return true;
    }
    // Keeps the tool from moving back: with 2.3.0 active, 2.2.0 and 2.4.0-beta are both passed
    // over, the latter because it cannot be compared.
    if (state.active && !isNewerDottedVersion(remote.version, *state.active))
        return true;
    // stage() skips its check when it gets no checksum, so a download without one is stopped here.
    if (!remote.checksum) {
        logLine(logPrefix + QStringLiteral("Update check for %1 failed: the release %2 has no checksum").arg(exe, remote.version));
        return false;
    }
    logLine(logPrefix + QStringLiteral("%1: %2 \u2192 %3 available, downloading").arg(exe, state.active.value_or(QStringLiteral("none")), remote.version));
    const QString archive = m_toolsFolder + QStringLiteral("/.staging/") + exe + QLatin1Char('-') + remote.version + QStringLiteral(".zip");
    if (auto downloaded = download(remote.downloadUrl, archive); !downloaded) {
        logLine(logPrefix + QStringLiteral("Update check for %1 failed: %2").arg(exe, downloaded.error()));
        return false;
    }
    // The pair is passed even when the signature is empty, so stage() verifies each download and
    // refuses an unsigned one.
    auto staged = stage(tool, remote.version, archive, remote.checksum, true, std::make_pair(remote.signature, m_signingKey));
    removeQuietly(archive);
    if (!staged) {
        logLine(logPrefix + QStringLiteral("Update check for %1 failed: %2").arg(exe, staged.error()));
        return false;
    }
    {
        QMutexLocker lock(&m_queue);
        // Recorded once the folder is complete, so pending does not name a version still being
        // unpacked. The state is read again because an activation may have changed the file during
        // the download.
        BundledToolState fresh = loadState(tool);
        fresh.pending = remote.version;
        fresh.pendingSince = secondsSinceReferenceDate();
        saveState(fresh, tool);
        // Held back until activate(), so that after an exit before the switch the server is still
        // asked with the old number.
        m_stagedInternalVersions.insert(exe, remote.internalVersion);
    }
    logLine(logPrefix + QStringLiteral("Staged %1 %2").arg(exe, remote.version));
    if (tool.activation == BundledToolActivation::immediate)
        applyPendingUpdate(tool, false);
    return true;
}

std::expected<QString, QString> BundledToolUpdater::rollBack(const BundledTool& tool)
{
    // The caller holds m_queue. With 0.29.0 active and 0.28.4 previous this ends with 0.28.4
    // active, no previous and 0.29.0 rejected, so checkTool() will not fetch it again.
    BundledToolState state = loadState(tool);
    if (!state.active || !state.previous)
        return std::unexpected(QStringLiteral("%1 has no previous version to go back to").arg(tool.executableName));
    const QString failing = *state.active;
    const QString previous = *state.previous;
    if (auto activated = activate(tool, previous, state); !activated)
        return std::unexpected(activated.error());
    // The failing version must not stay as the rollback target of the one it replaced.
    state.previous.reset();
    if (!state.rejected.contains(failing))
        state.rejected << failing;
    // activate() saved and pruned while the failing version still stood as previous. Both steps
    // are repeated to record the rejection and remove its folder.
    saveState(state, tool);
    pruneVersions(tool, state);
    logLine(logPrefix + QStringLiteral("Rolled back %1 from %2 to %3").arg(tool.executableName, failing, previous));
    emit toolUpdate(QJsonObject{{QStringLiteral("type"), QStringLiteral("devtools.update")},
                                {QStringLiteral("tool"), tool.executableName},
                                {QStringLiteral("version"), failing},
                                {QStringLiteral("state"), QStringLiteral("failed")}});
    return previous;
}

BundledToolUpdater::SidecarSwitch BundledToolUpdater::activateAndRestartSidecar(const BundledTool& tool, const QString& version,
                                                                               const SidecarControl& control)
{
    // The service is stopped before the link moves, so the old process does not run on beside the
    // new version.
    control.stop();
    if (m_environment.killStrayEngines)
        m_environment.killStrayEngines();
    // The restart follows a failed activation too, on the version that is still active.
    activatePending(tool, version);
    // The studio can be switched off while this runs. The new version then stays in place, without
    // a health check, for the next start.
    if (control.studioOn && !control.studioOn())
        return SidecarSwitch::notStarted;
    control.start();
    if (control.waitUntilHealthy()) {
        logLine(logPrefix + QStringLiteral("zenk-devtools-helper %1 is up").arg(version));
        return SidecarSwitch::healthy;
    }
    logLine(logPrefix + QStringLiteral("zenk-devtools-helper %1 failed its health check, rolling back").arg(version));
    std::expected<QString, QString> rolledBack;
    {
        QMutexLocker lock(&m_queue);
        rolledBack = rollBack(tool);
    }
    if (rolledBack)
        emit notice(QStringLiteral("tool.update.rollback.") + tool.executableName, QStringLiteral("Zenk Devtools update rolled back"),
                    QStringLiteral("Version %1 of %2 didn't start; Zenk switched back to %3.").arg(version, tool.executableName, *rolledBack));
    else
        logLine(logPrefix + QStringLiteral("Rollback of %1 failed: %2").arg(tool.executableName, rolledBack.error()));
    // Restarts in both cases: on the restored version, or after a failed rollback on the one
    // already linked. This second start is not followed by a health check.
    control.stop();
    control.start();
    return rolledBack ? SidecarSwitch::rolledBack : SidecarSwitch::failedWithoutRollback;
}

// --- pending sidecar version ----------------------------------------------------------

void BundledToolUpdater::refreshPendingDevtoolsUpdate()
{
    const auto tool = sidecarTool();
    if (!tool)
        return;
    const std::optional<QString> pending = loadState(*tool).pending;
    auto publish = [this, pending, exe = tool->executableName] {
        // Listeners hear when a version starts to wait or is replaced by another. When the wait
        // ends the field is cleared without a message; activatePending() sends its own.
        if (pending == m_pendingDevtoolsUpdate)
            return;
        m_pendingDevtoolsUpdate = pending;
        if (pending)
            emit toolUpdate(QJsonObject{{QStringLiteral("type"), QStringLiteral("devtools.update")},
                                        {QStringLiteral("tool"), exe},
                                        {QStringLiteral("version"), *pending},
                                        {QStringLiteral("state"), QStringLiteral("pending")}});
    };
    // m_pendingDevtoolsUpdate has no lock, so it is changed on the object's thread; a call from a
    // worker goes through the event queue.
    if (QThread::currentThread() == thread())
        publish();
    else
        QMetaObject::invokeMethod(this, publish, Qt::QueuedConnection);
}

std::optional<QJsonObject> BundledToolUpdater::pendingUpdateMessage() const
{
    const auto tool = sidecarTool();
    if (!tool)
        return std::nullopt;
    const auto pending = loadState(*tool).pending;
    if (!pending)
        return std::nullopt;
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("devtools.update")},
                       {QStringLiteral("tool"), tool->executableName},
                       {QStringLiteral("version"), *pending},
                       {QStringLiteral("state"), QStringLiteral("pending")}};
}

// --- schedule -------------------------------------------------------------------------

void BundledToolUpdater::start()
{
    stop();
    const auto initialDelay = m_schedule.start(ToolUpdateSchedule::current());
    if (!initialDelay)
        return;
    m_daily.start();
    // The system bus may be missing (containers, tests): then only the timers run.
    m_wakeObserved = QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    // Not cancelled by stop(): checkNow() itself refuses while updates or the studio are off.
    QTimer::singleShot(std::chrono::seconds(*initialDelay), this, &BundledToolUpdater::checkNow);
    refreshPendingDevtoolsUpdate();
}

void BundledToolUpdater::prepareForSleep(bool sleeping)
{
    // logind sends true before sleep and false after waking.
    if (!sleeping)
        handleWake();
}

void BundledToolUpdater::stop()
{
    if (m_wakeObserved)
        QDBusConnection::systemBus().disconnect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    m_wakeObserved = false;
    // Clears the armed mark that belongs to m_retry. The two have to go together: a stopped timer
    // with the mark still set would block every later retry.
    m_schedule.stop();
    m_daily.stop();
    m_retry.stop();
}

void BundledToolUpdater::handleWake()
{
    if (!m_schedule.running())
        return;
    if (m_schedule.wake() == ToolUpdateSchedule::Action::check)
        checkNow();
    else
        applyPendingUpdates(false);
}

void BundledToolUpdater::checkNow()
{
    // The daily timer, a wake, a retry and the first delay all lead here. beginCheck() refuses
    // while a pass is in flight, so two do not overlap.
    if (!m_schedule.beginCheck(ToolUpdateSchedule::current()))
        return;
    // The pass blocks on network and disk, so it gets a thread of its own. The lambda uses this
    // object throughout, so the object has to outlive the pass.
    QThread* worker = QThread::create([this] {
        const bool ok = runCheck();
        // m_schedule has no lock, so the outcome goes back to the object's thread. finishCheck()
        // must be reached there, or the in-flight mark would stop later passes.
        QMetaObject::invokeMethod(this, [this, ok] {
            if (m_schedule.finishCheck(!ok))
                scheduleRetry();
            refreshPendingDevtoolsUpdate();
        }, Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::LowPriority);
}

bool BundledToolUpdater::runCheck()
{
    bool ok = true;
    for (const BundledTool& tool : m_tools) {
        // checkTool() stands first in the expression, so a failure of one tool does not skip the
        // rest.
        if (!tool.remoteResourceName.isEmpty())
            ok = checkTool(tool) && ok;
    }
    if (m_widgetCheck && !m_widgetCheck())
        ok = false;
    // Runs after a failed check too, because a version staged earlier may now be free to switch.
    applyPendingUpdates(false);
    return ok;
}

void BundledToolUpdater::scheduleRetry()
{
    // decideEngine() and decideSidecar() may call this from a pool thread, while the timer has to
    // be started on its own. On that thread the lambda runs at once.
    QMetaObject::invokeMethod(this, [this] {
        if (const auto delay = m_schedule.armRetry(ToolUpdateSchedule::current()))
            m_retry.start(std::chrono::seconds(*delay));
    }, Qt::AutoConnection);
}

// --- applying staged versions ---------------------------------------------------------

BundledToolUpdater::SidecarActivity BundledToolUpdater::sidecarActivity(bool serviceActive, const ZenkDevtools::Probe& probe,
                                                                        bool studioWork)
{
    using Kind = SidecarActivity::Kind;
    // The first test that hits gives the reason: 2 terminals and 1 agent run are reported as 2
    // terminals open.
    if (!serviceActive)
        return {Kind::notRunning, {}};
    // A service that cannot report its work, or does not answer though it is active, is taken as
    // busy, since a restart could cut work off.
    if (probe.result == ZenkDevtools::ProbeResult::unsupported)
        return {Kind::busy, QStringLiteral("running sidecar predates /api/status")};
    if (probe.result == ZenkDevtools::ProbeResult::offline)
        return {Kind::busy, QStringLiteral("not answering on %1").arg(ZenkDevtools::port())};
    const auto& s = probe.status;
    if (s.ptys > 0)
        return {Kind::busy, QStringLiteral("%1 terminal(s) open").arg(s.ptys)};
    if (s.runningAgents > 0)
        return {Kind::busy, QStringLiteral("%1 agent run(s)").arg(s.runningAgents)};
    if (s.pendingPrompts > 0)
        return {Kind::busy, QStringLiteral("%1 queued prompt(s)").arg(s.pendingPrompts)};
    if (studioWork)
        return {Kind::busy, QStringLiteral("Studio sessions attached")};
    return {Kind::idle, {}};
}

bool BundledToolUpdater::agentIdle(bool serviceActive, const ZenkDevtools::Probe& probe, bool anyAgentRunning)
{
    // Offline counts as idle here, unlike in sidecarActivity(): with no service or no answer the
    // switch goes ahead and anyAgentRunning is not looked at.
    if (!serviceActive || probe.result == ZenkDevtools::ProbeResult::offline)
        return true;
    if (probe.result == ZenkDevtools::ProbeResult::status && probe.status.runningAgents != 0)
        return false;
    return !anyAgentRunning;
}

void BundledToolUpdater::runInBackground(std::function<void()> task)
{
    // A hook takes the place of the global pool and has to run the task, or the tool's activation
    // mark stays set.
    if (m_environment.background)
        m_environment.background(std::move(task));
    else
        QThreadPool::globalInstance()->start(std::move(task));
}

void BundledToolUpdater::applyPendingUpdates(bool force)
{
    for (const BundledTool& tool : m_tools) {
        if (loadState(tool).pending)
            applyPendingUpdate(tool, force);
    }
}

bool BundledToolUpdater::beginActivation(const BundledTool& tool)
{
    // Marks a tool as being switched, so a retry, a wake and the end of a pass do not apply the
    // same version side by side. Each true has to be matched by endActivation(), or
    // applyPendingUpdate() passes the tool over until the program restarts.
    QMutexLocker lock(&m_queue);
    if (m_activating.contains(tool.executableName))
        return false;
    m_activating.insert(tool.executableName);
    return true;
}

void BundledToolUpdater::endActivation(const BundledTool& tool)
{
    QMutexLocker lock(&m_queue);
    m_activating.remove(tool.executableName);
}

void BundledToolUpdater::activatePending(const BundledTool& tool, const QString& version)
{
    // The lock spans reading, switching and saving, so checkTool() cannot write the file in
    // between. The message below is sent before it is released.
    QMutexLocker lock(&m_queue);
    BundledToolState state = loadState(tool);
    if (auto activated = activate(tool, version, state); !activated) {
        logLine(logPrefix + QStringLiteral("Failed to activate %1 %2: %3").arg(tool.executableName, version, activated.error()));
        return;
    }
    logLine(logPrefix + QStringLiteral("Activated %1 %2").arg(tool.executableName, version));
    emit toolUpdate(QJsonObject{{QStringLiteral("type"), QStringLiteral("devtools.update")},
                                {QStringLiteral("tool"), tool.executableName},
                                {QStringLiteral("version"), version},
                                {QStringLiteral("state"), QStringLiteral("applied")}});
}

void BundledToolUpdater::applyPendingUpdate(const BundledTool& tool, bool force)
{
    const auto pending = loadState(tool).pending;
    if (!pending || !beginActivation(tool))
        return;
    const QString version = *pending;
    switch (tool.activation) {
    case BundledToolActivation::immediate:
        activatePending(tool, version);
        endActivation(tool);
        return;
    case BundledToolActivation::whenNoAgentRunning:
        // tool and version are copied because the task may run after this call has returned.
        // Clearing the mark passes to decideEngine(), and below to decideSidecar().
        runInBackground([this, tool, version, force] { decideEngine(tool, version, force); });
        return;
    case BundledToolActivation::whenDevtoolsIdle:
        runInBackground([this, tool, version, force] { decideSidecar(tool, version, force); });
        return;
    }
}

namespace {

bool ask(const std::function<bool()>& question)
{
    return question && question();
}

} // namespace

void BundledToolUpdater::decideEngine(const BundledTool& tool, const QString& version, bool force)
{
    const bool active = ask(m_environment.sidecarServiceExists) && ask(m_environment.sidecarServiceActive);
    const ZenkDevtools::Probe probe = active && m_environment.probe ? m_environment.probe() : ZenkDevtools::Probe{};
    // With force the agents are not asked about, since the right side is skipped.
    if (force || agentIdle(active, probe, ask(m_environment.anyAgentRunning))) {
        activatePending(tool, version);
        // The sidecar starts the new engine on its next use.
        if (m_environment.killStrayEngines)
            m_environment.killStrayEngines();
        endActivation(tool);
        return;
    }
    logLine(logPrefix + QStringLiteral("%1 %2 staged; an agent run is in flight, retrying later").arg(tool.executableName, version));
    // The version stays pending. When the last pass went well, the retry tries the switch alone,
    // without asking the server.
    scheduleRetry();
    endActivation(tool);
}

void BundledToolUpdater::decideSidecar(const BundledTool& tool, const QString& version, bool force)
{
    const bool active = ask(m_environment.sidecarServiceExists) && ask(m_environment.sidecarServiceActive);
    const ZenkDevtools::Probe probe = active && m_environment.probe ? m_environment.probe() : ZenkDevtools::Probe{};
    const SidecarActivity activity = sidecarActivity(active, probe, active && ask(m_environment.hasActiveStudioWork));
    if (activity.kind == SidecarActivity::notRunning) {
        // The new version is used when the service next starts.
        activatePending(tool, version);
        endActivation(tool);
        return;
    }
    if (activity.kind == SidecarActivity::busy && !force) {
        logLine(logPrefix + QStringLiteral("%1 %2 staged; sidecar busy (%3), retrying later").arg(tool.executableName, version, activity.reason));
        endActivation(tool);
        scheduleRetry();
        notifyLongPending(tool);
        return;
    }
    if (activity.kind == SidecarActivity::busy)
        logLine(logPrefix + QStringLiteral("%1 %2 applied on request while busy (%3)").arg(tool.executableName, version, activity.reason));
    // Reached when idle or forced. Without a service, or a way to start it, the link alone is
    // switched.
    if (!ask(m_environment.sidecarServiceExists) || !m_environment.sidecar.start) {
        activatePending(tool, version);
    } else {
        activateAndRestartSidecar(tool, version, m_environment.sidecar);
    }
    // Cleared after the health wait and a possible rollback, so applyPendingUpdate() begins no
    // other try while the service restarts.
    endActivation(tool);
}

void BundledToolUpdater::notifyLongPending(const BundledTool& tool)
{
    const BundledToolState state = loadState(tool);
    // 259200 s are three days; a version that has waited exactly that long is not reported yet.
    // Without pendingSince there is no age to judge.
    if (!state.pending || !state.pendingSince || secondsSinceReferenceDate() - *state.pendingSince <= 259200)
        return;
    {
        QMutexLocker lock(&m_queue);
        // Kept by version and in memory: one notice for each waiting version until the program
        // restarts, however many retries find the sidecar busy.
        if (m_longPendingNotified.contains(*state.pending))
            return;
        m_longPendingNotified.insert(*state.pending);
    }
    emit notice(QStringLiteral("tool.update.pending.") + tool.executableName, QStringLiteral("Zenk Devtools update waiting"),
                QStringLiteral("Version %1 is ready and will install the next time your terminals and agents are idle \u2014 or apply it now from the Studio.")
                    .arg(*state.pending));
}

} // namespace zenk

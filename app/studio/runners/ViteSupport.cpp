/*
 * Decides whether a project uses Vite, whether a dev server answers, and which state to report.
 * Detection reads package.json and the lock files, while public/hot supplies the URL that the
 * probe tries to reach. The two derive functions do no I/O: they combine the session's flags with
 * facts the caller has gathered, so those must be fresh when they are passed in. The probe blocks
 * its thread while it connects.
 */
#include "studio/runners/ViteSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

namespace zenk::runners {

QString viteStateName(ViteState state)
{
    switch (state) {
    case ViteState::NotApplicable: return QStringLiteral("not_applicable");
    case ViteState::Stopped: return QStringLiteral("stopped");
    case ViteState::RunningOwned: return QStringLiteral("running_owned");
    case ViteState::RunningExternal: return QStringLiteral("running_external");
    case ViteState::Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("not_applicable");
}

QString packageManagerName(VitePackageManager manager)
{
    switch (manager) {
    case VitePackageManager::Npm: return QStringLiteral("npm");
    case VitePackageManager::Pnpm: return QStringLiteral("pnpm");
    case VitePackageManager::Yarn: return QStringLiteral("yarn");
    case VitePackageManager::Bun: return QStringLiteral("bun");
    }
    return QStringLiteral("npm");
}

// No value means package.json couldn't be opened or holds no JSON object. A readable one without a
// "dev" script or a vite dependency gives applicable = false, where npm is just a filler.
std::optional<ViteApplicability> detectViteApplicability(const QString& sitePath)
{
    QFile file(sitePath + QStringLiteral("/package.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonObject dependencies = root.value(QLatin1String("dependencies")).toObject();
    const QJsonObject devDependencies = root.value(QLatin1String("devDependencies")).toObject();
    const QJsonObject scripts = root.value(QLatin1String("scripts")).toObject();
    const bool hasVite = dependencies.contains(QLatin1String("vite")) || devDependencies.contains(QLatin1String("vite"));
    if (!scripts.contains(QLatin1String("dev")) || !hasVite) return ViteApplicability{false, VitePackageManager::Npm};
    return ViteApplicability{true, detectPackageManager(sitePath)};
}

VitePackageManager detectPackageManager(const QString& sitePath)
{
    auto exists = [&](const char* name) { return QFileInfo::exists(sitePath + QLatin1String(name)); };
    // The first match decides when several lock files exist: with both yarn.lock and
    // pnpm-lock.yaml the answer is pnpm. Without a lock file it is npm.
    if (exists("/bun.lockb") || exists("/bun.lock")) return VitePackageManager::Bun;
    if (exists("/pnpm-lock.yaml")) return VitePackageManager::Pnpm;
    if (exists("/yarn.lock")) return VitePackageManager::Yarn;
    return VitePackageManager::Npm;
}

std::optional<QString> readHotFile(const std::optional<QString>& sitePath)
{
    if (!sitePath) return std::nullopt;
    QFile file(*sitePath + QStringLiteral("/public/hot"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    // A blank file counts as no URL here, although hotFileExists still answers true for it.
    if (text.isEmpty()) return std::nullopt;
    return text;
}

bool hotFileExists(const std::optional<QString>& sitePath)
{
    return sitePath && QFileInfo::exists(*sitePath + QStringLiteral("/public/hot"));
}

void removeHotFile(const std::optional<QString>& sitePath)
{
    if (sitePath) QFile::remove(*sitePath + QStringLiteral("/public/hot"));
}

// Lists the addresses to try for a hot URL; an invalid URL, one without a host or one with an
// unusable port gives an empty list.
QList<ProbeTarget> probeTargets(const QString& hotUrl)
{
    const QUrl url(hotUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    const int fallback = url.scheme() == QLatin1String("https") ? 443 : 80;
    const int port = url.port(fallback);
    if (port < 0 || port > 65535) return {};
    QString host = url.host();
    while (host.startsWith(QLatin1Char('['))) host.remove(0, 1);
    while (host.endsWith(QLatin1Char(']'))) host.chop(1);
    QStringList hosts{host};
    if (host == QLatin1String("::1")) hosts << QStringLiteral("127.0.0.1");
    else if (host == QLatin1String("127.0.0.1")) hosts << QStringLiteral("::1");
    else if (host == QLatin1String("localhost")) hosts << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
    QList<ProbeTarget> targets;
    for (const QString& h : hosts) targets.append({h, quint16(port)});
    return targets;
}

bool probeHotUrl(const QString& hotUrl, int timeoutMs)
{
    const QList<ProbeTarget> targets = probeTargets(hotUrl);
    // With nothing to connect to there is no evidence that the server is down, so the answer is
    // yes.
    if (targets.isEmpty()) return true;
    for (const ProbeTarget& target : targets) {
        QTcpSocket socket;
        socket.connectToHost(target.host, target.port);
        // The time-out applies to each target in turn: 500 ms for localhost can add up to about
        // 1.5 seconds. An accepted TCP connection is enough; no HTTP request is sent.
        if (socket.waitForConnected(timeoutMs)) return true;
    }
    return false;
}

bool ViteSession::finishRequestedStop()
{
    // Both flags are needed. For an exit nobody asked for, or of a server we don't own, false is
    // returned and the session is left untouched, so the caller can treat it differently.
    if (!stopRequested || !ownsRunningInstance) return false;
    stopRequested = false;
    ownsRunningInstance = false;
    lastFailureExitCode.reset();
    startupTimedOut = false;
    // The remaining failure and probe marks go too, so the next start doesn't inherit them from
    // the stopped instance.
    hotProbeFailures = 0;
    hotFileIsStale = false;
    return true;
}

ViteSnapshot deriveViteSnapshot(const ViteSession& vite, const std::optional<ViteApplicability>& applicability,
                                bool hasSitePath, bool hot)
{
    if (!hasSitePath || !applicability || !applicability->applicable) return {};
    ViteSnapshot snapshot;
    snapshot.packageManager = applicability->packageManager;
    // Ownership is tested before the hot file, so a hot file present while we own the server
    // doesn't make it external. A file marked stale counts as absent.
    if (vite.ownsRunningInstance && vite.startupTimedOut) snapshot.state = ViteState::Failed;
    else if (vite.ownsRunningInstance) snapshot.state = ViteState::RunningOwned;
    else if (hot && !vite.hotFileIsStale) snapshot.state = ViteState::RunningExternal;
    else snapshot.state = ViteState::Stopped;
    return snapshot;
}

ViteSnapshot deriveCliViteSnapshot(const ViteSession& vite, const std::optional<ViteApplicability>& applicability,
                                   bool hasSitePath, bool hot, std::optional<bool> hotServerReachable)
{
    if (!hasSitePath || !applicability || !applicability->applicable) return {};
    ViteSnapshot snapshot;
    snapshot.packageManager = applicability->packageManager;
    if (!vite.ownsRunningInstance) {
        // Reachability matters only for a server we don't own. An unknown result counts as
        // reachable: a fresh hot file gives RunningExternal with no value or true, and Stopped
        // with false.
        snapshot.state = hot && !vite.hotFileIsStale && hotServerReachable.value_or(true) ? ViteState::RunningExternal
                                                                                          : ViteState::Stopped;
    } else if (vite.startupTimedOut) {
        snapshot.state = ViteState::Failed;
    } else if (vite.lastFailureExitCode) {
        // Differs from deriveViteSnapshot, which ignores the exit code and would report
        // RunningOwned here. A startup time-out is tested first and carries no exit code.
        snapshot.state = ViteState::Failed;
        snapshot.exitCode = vite.lastFailureExitCode;
    } else {
        snapshot.state = ViteState::RunningOwned;
    }
    return snapshot;
}

} // namespace zenk::runners

#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zenk::runners {

enum class ViteState { NotApplicable, Stopped, RunningOwned, RunningExternal, Failed };
enum class VitePackageManager { Npm, Pnpm, Yarn, Bun };

// The wire names: "not_applicable", "stopped", "running_owned", "running_external",
// "failed"; "npm", "pnpm", "yarn", "bun" (also the program of "<pm> run dev").
QString viteStateName(ViteState state);
QString packageManagerName(VitePackageManager manager);

struct ViteApplicability {
    bool applicable = false;
    VitePackageManager packageManager = VitePackageManager::Npm;
};
// From the site's package.json: none when it is missing, unreadable, not JSON or not an
// object; applicable when "dependencies" or "devDependencies" name "vite" and "scripts"
// has "dev".
std::optional<ViteApplicability> detectViteApplicability(const QString& sitePath);
// bun.lockb / bun.lock → bun, pnpm-lock.yaml → pnpm, yarn.lock → yarn, else npm.
VitePackageManager detectPackageManager(const QString& sitePath);

// The trimmed text of <site>/public/hot; none when absent, unreadable or blank.
std::optional<QString> readHotFile(const std::optional<QString>& sitePath);
bool hotFileExists(const std::optional<QString>& sitePath);
void removeHotFile(const std::optional<QString>& sitePath);

struct ProbeTarget {
    QString host;
    quint16 port = 0;
    bool operator==(const ProbeTarget&) const = default;
};
// The addresses to try for the URL in a hot file: its host (brackets trimmed), then the
// other loopback spellings of it; the explicit port, else 443 for https and 80 otherwise.
QList<ProbeTarget> probeTargets(const QString& hotUrl);
// Tries the targets one after another, each with `timeoutMs`; true as soon as one accepts
// a TCP connection. Blocking; true when there is nothing to probe.
bool probeHotUrl(const QString& hotUrl, int timeoutMs);

struct ViteSnapshot {
    ViteState state = ViteState::NotApplicable;
    std::optional<VitePackageManager> packageManager;
    std::optional<int> exitCode;
    bool operator==(const ViteSnapshot&) const = default;
};

// The per-site record of the Vite dev server as the application sees it.
struct ViteSession {
    std::optional<ViteSnapshot> lastSnapshot;
    bool ownsRunningInstance = false;
    std::optional<int> lastFailureExitCode;
    bool startupTimedOut = false;
    bool stopRequested = false;
    bool autoStartSuppressed = false;
    int hotProbeFailures = 0;
    bool hotFileIsStale = false;
    bool hotProbeInFlight = false;

    void markStopRequested(bool suppressAutoStart)
    {
        stopRequested = true;
        if (suppressAutoStart) autoStartSuppressed = true;
    }
    // Completes a stop whose exit never came; false (and nothing changed) unless a stop
    // was requested for an owned run.
    bool finishRequestedStop();
};

// The state the pages see ("vite.status"): the first matching row of
// not applicable / owned and timed out → failed / owned → running_owned /
// hot and not stale → running_external / stopped.
ViteSnapshot deriveViteSnapshot(const ViteSession& vite, const std::optional<ViteApplicability>& applicability,
                                bool hasSitePath, bool hot);

// The state the command-line snapshot reports: like the pages', but an owned run with a
// recorded failing exit is "failed" with its code, and a hot file whose server did not
// answer the probe (`hotServerReachable` false) is "stopped".
ViteSnapshot deriveCliViteSnapshot(const ViteSession& vite, const std::optional<ViteApplicability>& applicability,
                                   bool hasSitePath, bool hot, std::optional<bool> hotServerReachable);

} // namespace zenk::runners

#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// Presents what is new in a version, once per edition. The editions and their window
// come with the what's-new screens; until then no edition is ever due, so the launch
// and reopen logic always take their "nothing due" branch.
class WhatsNewWindowManager {
public:
    static WhatsNewWindowManager& shared();

    static inline const QString lastSeenVersionKey = QStringLiteral("whats_new_last_seen_version");

    // The application's version, "0.0.0" when it has none.
    static QString appVersion();
    // The edition due now, or none (always none: no edition is built).
    std::optional<QString> pendingEdition() const;
    bool hasWindow() const { return false; }
    bool isWindowVisible() const { return false; }
    bool didShowThisLaunch() const { return m_didShowThisLaunch; }
    void setOnDismiss(std::function<void()> handler) { m_onDismiss = std::move(handler); }
    // Shows the due edition unless a window is open or one was shown during this launch,
    // and stores the current version as the last one seen.
    void showIfNeeded();
    void bringWindowForward() {}

private:
    WhatsNewWindowManager() = default;
    bool m_didShowThisLaunch = false;
    std::function<void()> m_onDismiss;
};

} // namespace zenk

#pragma once

#include "whatsnew/WhatsNewEdition.h"
#include "whatsnew/WhatsNewHost.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// Presents what is new after an update, once: decides which edition is due, opens at most
// one edition automatically per launch, owns the window and runs the caller's dismissal
// action when it closes. Main thread.
class WhatsNewWindowManager {
public:
    // The application's instance, kept for the whole run.
    static WhatsNewWindowManager& shared();
    WhatsNewWindowManager() = default;
    ~WhatsNewWindowManager();
    WhatsNewWindowManager(const WhatsNewWindowManager&) = delete;
    WhatsNewWindowManager& operator=(const WhatsNewWindowManager&) = delete;

    static inline const QString lastSeenVersionKey = QStringLiteral("whats_new_last_seen_version");

    // The application's version, "0.0.0" when it has none.
    static QString appVersion();

    // Without a host no window can be made: nothing is due and show() opens nothing.
    void setHost(WhatsNewHost* host) { m_host = host; }

    // The edition due now, or none.
    std::optional<WhatsNewEdition> pendingEdition() const;
    bool hasWindow() const { return m_window != nullptr; }
    bool isWindowVisible() const { return m_window && m_window->isVisible(); }
    bool didShowThisLaunch() const { return m_didShowThisLaunch; }
    // Run once when the window closes, then cleared.
    void setOnDismiss(std::function<void()> handler) { m_onDismiss = std::move(handler); }
    // Opens the due edition unless a window is open or one was opened during this launch,
    // and stores the application version as the last one seen (at opening).
    void showIfNeeded();
    // Makes the window of `edition` and brings it forward. Callers check hasWindow()
    // first; false when a window is open already or there is no host to make one.
    bool show(WhatsNewEdition edition);
    // Brings the open window forward (a reopen of the application, the debug sheet).
    void bringWindowForward();
    // The second pass after opening: the window takes the keyboard if it lost it while
    // the application was still coming forward.
    void refocusWindow();
    // The last action of both editions: the sites window, then the window closes.
    void finishWhatsNew();

private:
    void handleWindowClose(WhatsNewEdition edition, bool badgeWasOff);

    WhatsNewHost* m_host = nullptr;
    std::unique_ptr<WhatsNewWindow> m_window;
    bool m_didShowThisLaunch = false;
    std::function<void()> m_onDismiss;
    // Outlives nothing: callbacks queued or held by a window check it before touching
    // the manager.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The final action of both editions, on the shared manager.
void finishWhatsNew();

} // namespace zenk

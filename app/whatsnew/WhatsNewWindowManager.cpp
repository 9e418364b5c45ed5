/*
 * Owns the single what's-new window from the decision to open it until its closing has been
 * handled. showIfNeeded() asks pendingEdition(), opens the result through show() and records the
 * version. The host makes the window and later calls the close callback, which leads to
 * handleWindowClose() for the event, the release, the dismissal action and the dock policy. The
 * host must be set before anything can open.
 */
#include "whatsnew/WhatsNewWindowManager.h"

#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QDebug>

namespace zenk {

WhatsNewWindowManager& WhatsNewWindowManager::shared()
{
    static WhatsNewWindowManager instance;
    return instance;
}

// Callbacks hold only a weak reference to this flag, so a window closing while the members are
// destroyed after this body no longer calls into the manager.
WhatsNewWindowManager::~WhatsNewWindowManager()
{
    *m_alive = false;
}

QString WhatsNewWindowManager::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

std::optional<WhatsNewEdition> WhatsNewWindowManager::pendingEdition() const
{
    WhatsNewHost* host = m_host;
    // A null host answers "not completed", which makes no edition due.
    return dueWhatsNewEdition(appVersion(), UserDefaults::stringValue(lastSeenVersionKey),
                              [host] { return host && host->isOnboardingCompleted(); });
}

void WhatsNewWindowManager::showIfNeeded()
{
    if (m_window || m_didShowThisLaunch)
        return;
    const std::optional<WhatsNewEdition> edition = pendingEdition();
    if (!edition)
        return;
    if (!show(*edition))
        return;
    // Stored only once the window is open, so a failed show() can be tried again. The
    // application's version is kept, not the edition's: a first start on 2.1.0 shows the tour and
    // stores "2.1.0", after which the Studio edition counts as seen too.
    UserDefaults::setValue(lastSeenVersionKey, appVersion());
    m_didShowThisLaunch = true;
}

bool WhatsNewWindowManager::show(WhatsNewEdition edition)
{
    if (!m_host) {
        qWarning("What's new: no window host is installed, the window cannot be made");
        return false;
    }
    if (m_window)
        return false;
    m_host->enterRegularPolicy();
    // Read before the window exists, because the user may switch the badge in it; the closing
    // event reports this earlier state.
    const bool badgeWasOff = !m_host->settings().studioBadgeEnabled();
    const bool keepStudio = m_host->isDevtoolsEnabled();
    std::weak_ptr<bool> alive = m_alive;
    // Shared, so that copies of the callback see the same flag.
    auto fired = std::make_shared<bool>(false);
    m_window = m_host->createWindow(edition, keepStudio, [this, alive, fired, edition, badgeWasOff] {
        // A window reports its closing once; a second report (a close while closing)
        // changes nothing.
        if (*fired)
            return;
        *fired = true;
        if (const auto live = alive.lock(); live && *live)
            handleWindowClose(edition, badgeWasOff);
    });
    if (!m_window)
        return false;
    m_window->makeKeyAndOrderFront();
    // The application may still be coming forward during this turn, so focus is checked again on
    // the next one.
    m_host->runLater([this, alive] {
        if (const auto live = alive.lock(); live && *live)
            refocusWindow();
    });
    return true;
}

void WhatsNewWindowManager::bringWindowForward()
{
    if (m_window)
        m_window->makeKeyAndOrderFront();
}

void WhatsNewWindowManager::refocusWindow()
{
    if (m_window && !m_window->isKey())
        m_window->makeKeyAndOrderFront();
}

void WhatsNewWindowManager::handleWindowClose(WhatsNewEdition edition, bool badgeWasOff)
{
    if (edition == WhatsNewEdition::studio && m_host) {
        const WhatsNewSettings& settings = m_host->settings();
        const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
        m_host->track(QStringLiteral("whats_new_studio_settings"),
                      {{QStringLiteral("studio"), flag(settings.studioEnabled())},
                       {QStringLiteral("autostart"), flag(settings.devServerAutoStartEnabled())},
                       {QStringLiteral("badge"), flag(settings.studioBadgeEnabled())},
                       {QStringLiteral("developer_tools_was_off"), flag(badgeWasOff)}});
    }
    // The window is inside its own close handler: it is let go on the next turn.
    std::shared_ptr<WhatsNewWindow> closing(m_window.release());
    if (closing && m_host)
        m_host->runLater([closing] {});
    const std::function<void()> dismiss = std::exchange(m_onDismiss, {});
    if (dismiss)
        dismiss();
    m_onDismiss = {};
    // Comes last, so windows opened by the dismissal action count when the host decides about the
    // dock icon.
    if (m_host)
        m_host->settlePolicyAfterClose();
}

void WhatsNewWindowManager::finishWhatsNew()
{
    // The sites window is shown before the close, so the policy step run by closing finds another
    // window visible.
    if (m_host)
        m_host->showSitesWindow(true, true);
    if (m_window)
        m_window->close();
}

void finishWhatsNew()
{
    WhatsNewWindowManager::shared().finishWhatsNew();
}

} // namespace zenk

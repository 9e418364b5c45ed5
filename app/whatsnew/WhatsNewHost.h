#pragma once

#include "whatsnew/WhatsNewEdition.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace zenk {

// The settings the what's-new windows show and write. The application's implementation
// is the shared application state, which stores and applies each value at once.
class WhatsNewSettings {
public:
    virtual ~WhatsNewSettings() = default;
    virtual bool studioEnabled() const = 0;
    virtual void setStudioEnabled(bool on) = 0;
    virtual bool devServerAutoStartEnabled() const = 0;
    virtual void setDevServerAutoStartEnabled(bool on) = 0;
    virtual bool studioBadgeEnabled() const = 0;
    virtual void setStudioBadgeEnabled(bool on) = 0;
    virtual bool showDockIcon() const = 0;
    virtual void setShowDockIcon(bool on) = 0;
};

// Records a usage event with string properties (the local analytics sink).
using WhatsNewTracker = std::function<void(const QString& event, const QVariantMap& properties)>;

// One open what's-new window.
class WhatsNewWindow {
public:
    virtual ~WhatsNewWindow() = default;
    virtual bool isVisible() const = 0;
    virtual bool isKey() const = 0;
    // Raises the window, gives it the keyboard and brings the application forward.
    virtual void makeKeyAndOrderFront() = 0;
    // Closes it as the close button does: its close handler runs.
    virtual void close() = 0;
};

// What the window manager needs of the application: the window itself, the rest of the
// application's windows, the settings and the analytics sink.
class WhatsNewHost {
public:
    virtual ~WhatsNewHost() = default;
    // Makes the 1280 x 760 window of `edition`, centred and not yet shown. `onClose` must
    // run exactly once, when the window closes (close button or close()).
    virtual std::unique_ptr<WhatsNewWindow> createWindow(WhatsNewEdition edition, bool keepStudio,
                                                         std::function<void()> onClose) = 0;
    // The application shows its windows while a what's-new window is open.
    virtual void enterRegularPolicy() = 0;
    // After the window closed: back to the panel icon alone when the dock icon setting is
    // off and no other application window is visible.
    virtual void settlePolicyAfterClose() = 0;
    virtual void showSitesWindow(bool track, bool center) = 0;
    virtual bool isOnboardingCompleted() = 0;
    // The process-wide Studio switch.
    virtual bool isDevtoolsEnabled() = 0;
    virtual WhatsNewSettings& settings() = 0;
    virtual void track(const QString& event, const QVariantMap& properties) = 0;
    // Runs `job` on the next turn of the main loop.
    virtual void runLater(std::function<void()> job) = 0;
};

} // namespace zenk

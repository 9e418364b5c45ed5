#pragma once

#include "services/optional/StoredService.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace zenk {

class Service;

namespace servicesui {

// What the services screens ask of the desktop and of the shell. The QML module fills
// the desktop's part (clipboard, opening addresses and folders, alerts); the shell adds
// the settings window. A hook left empty does nothing.
struct ServicesUiHooks {
    std::function<void(const QString& text)> copyText;
    std::function<void(const QUrl& url)> openUrl;
    // The log window of a running service (found again by its title).
    std::function<void(Service* service)> openLogWindow;
    // Shows the settings window on the Services pane.
    std::function<void()> showServicesPane;
    // Whether an external application can be opened, and opening it with a record.
    std::function<bool(const QString& appName)> appInstalled;
    std::function<void(const QString& appName, const StoredService& record)> openApp;
    // The settings window's back and forward, which the pane's own title bar offers:
    // whether each can step now, and the steps. The shell fills them from the window's
    // history and calls ServicesPageModel::historyMoved when that changes.
    std::function<bool()> canGoBack;
    std::function<bool()> canGoForward;
    std::function<void()> goBack;
    std::function<void()> goForward;
};

} // namespace servicesui
} // namespace zenk

#pragma once

#include "shell/StatusMenuModel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace zenk {

class AppDelegate;

namespace servicesui {
class ServiceLogWindows;
class ServicesPageModel;
} // namespace servicesui

// The services screens in the application: one page model for the Services pane and the
// sites toolbar's popover, the pane registered with the settings window, the log windows,
// and the status menu's services list with its Connect and Logs actions.
class ServicesUiWiring : public QObject {
    Q_OBJECT
public:
    // `sitesWindow` gives the sites window, in which the popover opens under the toolbar's
    // Services button.
    ServicesUiWiring(QQmlEngine& engine, AppDelegate& delegate, std::function<QQuickWindow*()> sitesWindow,
                     QObject* parent = nullptr);
    ~ServicesUiWiring() override;

    servicesui::ServicesPageModel* page() const { return m_page; }
    servicesui::ServiceLogWindows& logWindows() const { return *m_logWindows; }

    // The services manager's services as the status menu's list reads them.
    static QList<ServiceMenuSource> menuSources();
    // "connectToService", "openServiceLogWindow" (argument: the service's name),
    // "openInternalApiLogWindow" and "restartHelper"; false for any other action.
    bool perform(const QString& action, const QString& argument);

private:
    void connectToService(const QString& name);
    // The sites toolbar's toggle ("ServicesPopover" {"open"}).
    void showPopover(bool open);

private slots:
    void popoverClosed();

private:

    servicesui::ServicesPageModel* m_page = nullptr;
    std::unique_ptr<servicesui::ServiceLogWindows> m_logWindows;
    QQmlEngine& m_engine;
    std::function<QQuickWindow*()> m_sitesWindow;
    QPointer<QObject> m_popover;
};

} // namespace zenk

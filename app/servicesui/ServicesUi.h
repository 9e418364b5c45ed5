#pragma once

#include "servicesui/ServicesPageModel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class QQuickWindow;

namespace zenk {

class Service;

namespace servicesui {

class ServiceLogModel;

// How the services views reach their model: the settings window loads panes by address
// and hands them nothing, so the pane (and the popover) read ServicesUi.page. The
// application installs the page model before a view is made.
class ServicesUi : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(zenk::servicesui::ServicesPageModel* page READ page CONSTANT)
public:
    static void install(ServicesPageModel* page);
    static ServicesPageModel* installedPage();
    static ServicesUi* create(QQmlEngine*, QJSEngine*);

    ServicesPageModel* page() const { return m_page.data(); }

    // The desktop's part of the hooks: the clipboard and QDesktopServices.
    static void fillDesktopHooks(ServicesUiHooks& hooks);
    // `tableplus` on PATH.
    static bool tablePlusInstalled();

private:
    explicit ServicesUi(ServicesPageModel* page) : m_page(page) {}
    // The page model belongs to the application's wiring, which may end before the engine
    // that owns this singleton: a view made or read after that finds no page, never a
    // dangling one.
    QPointer<ServicesPageModel> m_page;
};

// The log windows: one ApplicationWindow per title ("<name> logs"), made in the given
// engine; asking again for an open title raises that window.
class ServiceLogWindows : public QObject {
    Q_OBJECT
public:
    explicit ServiceLogWindows(QQmlEngine* engine, QObject* parent = nullptr);
    // The window of a service's log (made on first use); null when it cannot be made.
    QQuickWindow* open(Service* service);
    // The window of any log model under its title.
    QQuickWindow* openModel(ServiceLogModel* model);
    int openCount() const;

private:
    QQmlEngine* m_engine;
    QHash<QString, QPointer<QQuickWindow>> m_windows;
};

} // namespace servicesui
} // namespace zenk

/*
 * Joins the services manager, the settings window, the sites toolbar and the status menu around
 * one page model. The constructor fills a set of hooks, makes the page from them, installs it, and
 * then registers the pane, the menu's sources and the action handler. From then on control comes
 * in by two paths: the ServicesPopover event opens or closes the popover, and perform() carries
 * out actions named by a string. The popover and the log windows are made with the engine, so it
 * has to outlive this object.
 */
#include "shell/ServicesUiWiring.h"

#include "api/InternalAPIServer.h"
#include "desktop/Desktop.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "services/optional/Adminer.h"
#include "services/optional/ExtraService.h"
#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServiceLogModel.h"
#include "servicesui/ServicesPageModel.h"
#include "servicesui/ServicesUi.h"
#include "shell/AppDelegate.h"
#include "shell/qml/PopoverAnchor.h"
#include "startup/HelperInstallation.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsWindowModel.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

namespace zenk {

namespace {

// Searches PATH on each call, so the client is noticed as soon as it is installed; an empty string
// means it was not found.
QString tablePlusExecutable() { return QStandardPaths::findExecutable(QStringLiteral("tableplus")); }

// The client is given the connection URL as one argument, never the password: any local
// user can read a process's arguments. The user types the password in the client.
void openInTablePlus(const StoredService& record)
{
    const QString executable = tablePlusExecutable();
    const QString url = record.connectionURL();
    if (executable.isEmpty() || url.isEmpty())
        return;
    if (!Desktop::shared().startDetached(executable, {url}, QString()))
        logLine(QStringLiteral("[Services] TablePlus did not start"));
}

void openInAdminer(const StoredService& record)
{
    const QString url = Adminer::openURL(record);
    if (url.isEmpty() || !QDesktopServices::openUrl(QUrl(url)))
        logLine(QStringLiteral("[Services] Adminer cannot be opened for ") + record.name);
}

} // namespace

ServicesUiWiring::ServicesUiWiring(QQmlEngine& engine, AppDelegate& delegate, std::function<QQuickWindow*()> sitesWindow,
                                   QObject* parent)
    : QObject(parent), m_logWindows(std::make_unique<servicesui::ServiceLogWindows>(&engine)), m_engine(engine),
      m_sitesWindow(std::move(sitesWindow))
{
    servicesui::ServicesUiHooks hooks;
    // The general desktop hooks go in first; the assignments below then replace or add to them.
    servicesui::ServicesUi::fillDesktopHooks(hooks);
    hooks.openLogWindow = [this](Service* service) { m_logWindows->open(service); };
    hooks.showServicesPane = [&delegate] { delegate.showSettingsPane(QStringLiteral("services")); };
    // Adminer counts as installed without a check, TablePlus only while its executable is found,
    // and any other name not at all.
    hooks.appInstalled = [](const QString& app) {
        return app == u"Adminer" || (app == u"TablePlus" && !tablePlusExecutable().isEmpty());
    };
    hooks.openApp = [](const QString& app, const StoredService& record) {
        if (app == u"TablePlus")
            openInTablePlus(record);
        else if (app == u"Adminer")
            openInAdminer(record);
    };
    SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
    hooks.canGoBack = [&history] { return history.canGoBack(); };
    hooks.canGoForward = [&history] { return history.canGoForward(); };
    hooks.goBack = [&history] { history.goBack(); };
    hooks.goForward = [&history] { history.goForward(); };
    ServiceViewModel& services = ServiceViewModel::shared();
    m_page = new servicesui::ServicesPageModel(services, hooks, timerDebouncers(), this);
    // The hooks only answer when asked, so this signal tells the page that the back and forward
    // stacks have changed.
    connect(&history, &SettingsNavigationHistory::stacksChanged, m_page, &servicesui::ServicesPageModel::historyMoved);
    // The view model's own form alerts show in the pane's alert.
    services.setAlertSink([page = m_page](const QString& message, const QString& informative) {
        emit page->alertRequested(message, informative);
    });
    servicesui::ServicesUi::install(m_page);
    // The pane draws its own title bar (with its add button) and its list-and-detail layout.
    SettingsWindowModel::registerPaneContent(QStringLiteral("services"), QUrl(QStringLiteral("qrc:/Zenk/Services/ServicesPane.qml")),
                                             true);

    delegate.setStatusMenuServices(&ServicesUiWiring::menuSources,
                                   [] { return InternalAPIServer::shared().status() == InternalAPIServer::Status::active; });
    delegate.setExtraActionHandler([this](const QString& action, const QString& argument) { return perform(action, argument); });
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap& info) {
        // Without an "open" entry the value reads as false, which closes the popover.
        if (name == QLatin1String("ServicesPopover"))
            showPopover(info.value(QStringLiteral("open")).toBool());
    });
}

// Defined here because the header only declares ServiceLogWindows, and unique_ptr needs the full
// type to delete it.
ServicesUiWiring::~ServicesUiWiring() = default;

// Builds a new list on each call. A service that is neither active nor in error has both flags
// false, and the connection URL is filled in only for an ExtraService.
QList<ServiceMenuSource> ServicesUiWiring::menuSources()
{
    QList<ServiceMenuSource> out;
    for (Service* s : ServicesManager::shared().services()) {
        ServiceMenuSource source;
        source.name = s->name();
        source.enabled = s->isEnabled();
        source.active = s->status() == Status::active;
        source.failed = s->status() == Status::error;
        if (auto* extra = qobject_cast<ExtraService*>(s)) {
            source.optional = true;
            source.connectionURL = extra->storedService().connectionURL();
        }
        out.append(source);
    }
    return out;
}

// The popover is made on the first open, then kept and placed under the button again on each later
// one. m_popover turns null when the popover is deleted, so the next open makes a new one.
void ServicesUiWiring::showPopover(bool open)
{
    if (!open) {
        if (m_popover)
            QMetaObject::invokeMethod(m_popover, "close");
        return;
    }
    QQuickWindow* window = m_sitesWindow ? m_sitesWindow() : nullptr;
    if (!window)
        return;
    if (!m_popover) {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Zenk/Services/ServicesPopover.qml")));
        // A qrc component loads at once, so it can create its object here. The visual parent is an
        // initial property, so it is set before the object's creation completes.
        QObject* popover = component.createWithInitialProperties({{QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
        if (!popover) {
            logLine(QStringLiteral("[Services] the popover cannot be made: ") + component.errorString());
            // Sends the same event as a real close, so listeners do not take the popover for open.
            AppEvents::shared().notify(QStringLiteral("ServicesPopoverClosed"));
            return;
        }
        // The window now owns the popover and deletes it with itself.
        popover->setParent(window);
        m_popover = popover;
        // A plain QObject pointer does not let C++ see closed() at compile time, so the connection
        // is made by name, and popoverClosed has to stay a slot.
        connect(popover, SIGNAL(closed()), this, SLOT(popoverClosed()));
    }
    // Under the toolbar's Services button, its right edge at the button's. The button is
    // made by the toolbar's loaders: it is found in the visual tree.
    QQuickItem* button = findQuickItem(window->contentItem(), QStringLiteral("toolbarButton_ApplicationsServices"));
    const double width = m_popover->property("width").toDouble();
    // The fallback keeps 8 pixels from the right edge: in a window 1200 wide, a popover 360 wide
    // gets x = 1200 - 360 - 8 = 832.
    QPointF at(window->width() - width - 8, 48);
    if (button) {
        const QPointF corner = button->mapToItem(window->contentItem(), QPointF(0, 0));
        at = popoverPositionBelow(QRectF(corner, QSizeF(button->width(), button->height())), QSizeF(width, 0),
                                  QRectF(0, 0, window->width(), window->height()));
    } else {
        logLine(QStringLiteral("[Services] the toolbar's Services button is not there: the popover opens at the window's edge"));
    }
    m_popover->setProperty("x", at.x());
    m_popover->setProperty("y", at.y());
    QMetaObject::invokeMethod(m_popover, "open");
}

void ServicesUiWiring::popoverClosed() { AppEvents::shared().notify(QStringLiteral("ServicesPopoverClosed")); }

// A null service, or one that is not an ExtraService, does nothing, since qobject_cast gives null
// for both. TablePlus is preferred; without it the record goes to Adminer.
void ServicesUiWiring::connectToService(const QString& name)
{
    auto* extra = qobject_cast<ExtraService*>(ServicesManager::shared().service(name));
    if (!extra)
        return;
    const StoredService record = extra->storedService();
    if (!tablePlusExecutable().isEmpty())
        openInTablePlus(record);
    else
        openInAdminer(record);
}

// True means the action is known here, not that it worked: a service name that is not found still
// gives true.
bool ServicesUiWiring::perform(const QString& action, const QString& argument)
{
    if (action == u"connectToService") {
        connectToService(argument);
        return true;
    }
    if (action == u"openServiceLogWindow") {
        if (Service* service = ServicesManager::shared().service(argument))
            m_logWindows->open(service);
        return true;
    }
    if (action == u"restartHelper") {
        // Once at a time: a second click while the password is asked for does nothing.
        static bool restarting = false;
        if (restarting)
            return true;
        restarting = true;
        logLine(QStringLiteral("[Services] restarting the helper"));
        restartHelper(std::make_shared<SystemHelperInstallation>(),
                      [](HelperInstallation::Result result, const HelperInstallFailure& failure) {
                          // The flag is cleared whatever the result is, so a failed restart can be
                          // tried again. Only Failed also sends a desktop notification; other
                          // results that are not Installed are just logged.
                          restarting = false;
                          // Once it answers, the services start again on their own.
                          if (result == HelperInstallation::Result::Installed)
                              return logLine(QStringLiteral("[Services] the helper runs again"));
                          logLine(QStringLiteral("[Services] the helper did not start again: ") + failure.summary());
                          if (result == HelperInstallation::Result::Failed)
                              sendDesktopNotification(QStringLiteral("Zenk's helper did not start again"),
                                                      failure.summary() + QStringLiteral(". To start it by hand: ")
                                                          + failure.manualCommand);
                      });
        return true;
    }
    if (action == u"openInternalApiLogWindow") {
        InternalAPIServer& api = InternalAPIServer::shared();
        auto* model = new servicesui::ServiceLogModel(QStringLiteral("Internal API logs"), QStringLiteral("Internal API"),
                                                      std::make_unique<TimerDebouncer>(servicesui::ServiceLogModel::filterDelayMs));
        servicesui::ServicesUiHooks hooks;
        servicesui::ServicesUi::fillDesktopHooks(hooks);
        model->setCopier(hooks.copyText);
        model->setText(api.logs());
        // The current logs are set first, and each change then replaces the whole text. The model
        // is the connection's context, so updates end when it is deleted.
        connect(&api, &InternalAPIServer::logsChanged, model, [model, &api] { model->setText(api.logs()); });
        m_logWindows->openModel(model);
        return true;
    }
    return false;
}

} // namespace zenk

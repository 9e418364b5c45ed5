/*
 * Gives QML a singleton through which views reach the installed page model, and opens log windows,
 * one visible window per title. The page passes from install() through create() into the singleton
 * as a weak pointer, so its owner may delete it first. For a log, open() builds a model that
 * reloads from a privileged service or follows another kind, and openModel() puts it in a QML
 * window that then owns it.
 */
#include "servicesui/ServicesUi.h"

#include "platform/Log.h"
#include "services/PrivilegedService.h"
#include "services/Service.h"
#include "servicesui/ServiceLogModel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>

namespace zenk::servicesui {

namespace {
QPointer<ServicesPageModel> g_page;
}

void ServicesUi::install(ServicesPageModel* page) { g_page = page; }

ServicesPageModel* ServicesUi::installedPage() { return g_page.data(); }

// The instance copies the pointer held at this moment, so install() has to run first; a page
// installed later does not reach a singleton already made.
ServicesUi* ServicesUi::create(QQmlEngine*, QJSEngine*)
{
    // The engine owns the singleton, not the page model.
    return new ServicesUi(g_page.data());
}

bool ServicesUi::tablePlusInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("tableplus")).isEmpty(); }

// Sets only copyText and openUrl; the other hooks keep what they held.
void ServicesUi::fillDesktopHooks(ServicesUiHooks& hooks)
{
    hooks.copyText = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
    hooks.openUrl = [](const QUrl& url) {
        if (!QDesktopServices::openUrl(url))
            logLine(QStringLiteral("Cannot open ") + url.toDisplayString());
    };
}

ServiceLogWindows::ServiceLogWindows(QQmlEngine* engine, QObject* parent) : QObject(parent), m_engine(engine) {}

int ServiceLogWindows::openCount() const
{
    int count = 0;
    // A deleted window leaves a null entry under its title, hence the check before asking whether
    // it is visible.
    for (const auto& w : m_windows)
        count += w && w->isVisible();
    return count;
}

QQuickWindow* ServiceLogWindows::open(Service* service)
{
    if (!service)
        return nullptr;
    const QString title = service->name() + QStringLiteral(" logs");
    // Checked here as well as in openModel(), so that asking again builds no second model and
    // fetches no logs.
    if (QQuickWindow* existing = m_windows.value(title); existing && existing->isVisible()) {
        existing->raise();
        existing->requestActivate();
        return existing;
    }
    ServiceLogModel::Reload reload;
    auto* privileged = qobject_cast<PrivilegedService*>(service);
    if (privileged) {
        // The log window can outlive the service, so the reload holds it weakly and answers with
        // empty text once it is gone.
        QPointer<PrivilegedService> guard(privileged);
        reload = [guard](std::function<void(const QString&)> done) {
            if (!guard) {
                done(QString());
                return;
            }
            auto* watcher = new QFutureWatcher<QString>;
            // Connected before setFuture() so that an early finish is not missed. A cancelled
            // future may hold no result, and reading one would be invalid, so it gives empty text.
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done] {
                done(watcher->future().isValid() && watcher->future().resultCount() ? watcher->future().result() : QString());
                watcher->deleteLater();
            });
            watcher->setFuture(guard->fetchLogs());
        };
    }
    auto* model = new ServiceLogModel(title, service->name(), std::make_unique<TimerDebouncer>(ServiceLogModel::filterDelayMs),
                                      reload);
    ServicesUiHooks hooks;
    ServicesUi::fillDesktopHooks(hooks);
    model->setCopier(hooks.copyText);
    if (privileged)
        model->reload();
    else
        model->followService(service);
    return openModel(model);
}

QQuickWindow* ServiceLogWindows::openModel(ServiceLogModel* model)
{
    const QString title = model->title();
    if (QQuickWindow* existing = m_windows.value(title); existing && existing->isVisible()) {
        existing->raise();
        existing->requestActivate();
        model->deleteLater();
        return existing;
    }
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/Zenk/Services/ServiceLogWindow.qml")));
    QObject* object = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    // Creation can fail or yield a root that is not a window. Either way the model is discarded
    // too, so a caller must not use it after a null return.
    if (!window) {
        logLine(QStringLiteral("The log window cannot be made: ") + component.errorString());
        delete object;
        model->deleteLater();
        return nullptr;
    }
    model->setParent(window);
    window->setTitle(title);
    m_windows.insert(title, window);
    // Hiding a window ends it, together with the model it owns; it cannot be hidden now and shown
    // again later.
    connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible)
            window->deleteLater();
    });
    window->show();
    window->raise();
    window->requestActivate();
    return window;
}

} // namespace zenk::servicesui

/*
 * Owns the log window and the model behind it, and makes the window from a small piece of QML on
 * the first request. Later requests reuse that window, since closing only hides it and tells the
 * model. The model is pointed at the site before the window is made or shown, so the window never
 * appears with the previous site's state.
 */
#include "LogWindowController.h"

#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "core/ZenkConfig.h"
#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace zenk {

LogWindowController::LogWindowController(QQmlEngine& engine, LogViewerViewModel& model,
                                         std::shared_ptr<LogWindowServices> services, QObject* parent)
    : QObject(parent), m_engine(engine), m_windowModel(std::make_unique<LogWindowModel>(model, std::move(services)))
{
}

LogWindowController::~LogWindowController()
{
    // The window holds a pointer to the window model, so it has to go first; the members are
    // destroyed only after this body. The QPointer is null if the window is already gone, and the
    // delete then does nothing.
    delete m_window.data();
}

void LogWindowController::show(const std::optional<QString>& sitePath)
{
    const QString site = sitePath ? *sitePath : ZenkConfig::load().lastSite.value_or(QString());
    const bool existed = !m_window.isNull();
    m_windowModel->openForSite(site, existed);
    if (existed) {
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    QQmlComponent component(&m_engine);
    component.setData("import Zenk.Logs\nLogViewerWindow {}\n", QUrl());
    // The model is passed as an initial property so that it is set before the window's bindings
    // are first evaluated.
    QObject* created = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_windowModel.get())}});
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        // m_window stays null on this path, so the next show() tries again from the start.
        delete created;
        m_loadError = component.errorString();
        logLine(QStringLiteral("[Logs] The log window could not be made: ") + m_loadError);
        return;
    }
    m_window = window;
    connect(window, &QQuickWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            m_windowModel->closed();
    });
    window->show();
    window->requestActivate();
}

} // namespace zenk

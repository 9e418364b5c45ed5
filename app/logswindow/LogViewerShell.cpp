/*
 * Forwards the log window's actions to the application's shared objects and registers the window's
 * content. The registered factory makes a new model and services object on each call, all over one
 * shared log view model.
 */
#include "LogViewerShell.h"

#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "desktop/AppState.h"
#include "desktop/AppWindows.h"
#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"
#include "desktop/StudioOrchestrator.h"
#include "platform/Log.h"

#include <QUrl>

namespace zenk {

void ShellLogWindowServices::openInEditor(const QString& path, const std::optional<QString>& line)
{
    const QUrl url(IDEHelper::url(path, line));
    if (url.isValid())
        Desktop::shared().openUrl(url);
}

void ShellLogWindowServices::openUrl(const QString& url)
{
    Desktop::shared().openUrl(QUrl(url));
}

bool ShellLogWindowServices::studioEnabled() const
{
    return AppState::shared().studioEnabled();
}

bool ShellLogWindowServices::hasStudioModels() const
{
    // Calling an empty std::function throws, so an unset probe is answered with false first.
    const auto& known = studioModelsKnown();
    return known && known();
}

void ShellLogWindowServices::startAgentPrompt(const QString& siteName, const QString& prompt,
                                              const std::optional<QString>& agent, const std::optional<QString>& model,
                                              const QString& siteUrl)
{
    // An empty address is passed as no value, so the orchestrator need not tell the two apart.
    if (!StudioOrchestrator::shared().startAgentPrompt(siteName, prompt, agent, model,
                                                      siteUrl.isEmpty() ? std::nullopt : std::optional<QString>(siteUrl)))
        logLine(QStringLiteral("[Logs] No studio took the entry for ") + siteName);
}

// The caller assigns through the returned reference, and all instances share that one function.
std::function<bool()>& ShellLogWindowServices::studioModelsKnown()
{
    static std::function<bool()> known;
    return known;
}

void registerLogViewerWindow()
{
    AppWindowContents::registerContent(
        AppWindow::logs, {QUrl(QStringLiteral("qrc:/Zenk/LogsWindow/LogViewerContent.qml")), [] {
                              auto* model = new LogWindowModel(LogViewerViewModel::shared(),
                                                               std::make_shared<ShellLogWindowServices>());
                              AppState& state = AppState::shared();
                              model->setFontSize(state.logFontSize());
                              // The signal reports only later changes, hence the direct call
                              // before it. With the model as context, the connection ends when the
                              // model is destroyed. Capturing state by reference binds to the
                              // shared AppState, not to the local name, so it outlasts this call.
                              QObject::connect(&state, &AppState::logFontSizeChanged, model,
                                               [model, &state] { model->setFontSize(state.logFontSize()); });
                              return static_cast<QObject*>(model);
                          }});
}

} // namespace zenk

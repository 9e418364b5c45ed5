/*
 * Builds the update window from a small inline QML document, passes it the model as an initial
 * property and returns it owned by C++.
 */
#include "UpdateCheckWindow.h"

#include "platform/Log.h"
#include "shell/UpdateCheckModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace zenk {

std::unique_ptr<QQuickWindow> makeUpdateCheckWindow(QQmlEngine& engine, UpdateCheckModel& model)
{
    QQmlComponent component(&engine);
    component.setData("import Zenk.Shell.Views\nUpdateCheckWindow {}", QUrl());
    QObject* object = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}});
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object));
    if (!window) {
        logLine(QStringLiteral("[Shell] cannot make the update window: ") + component.errorString());
        // The cast also gives null for an object that is no window, so that object is freed here.
        delete object;
        return nullptr;
    }
    // The unique_ptr deletes the window, so the QML engine must never collect it.
    QQmlEngine::setObjectOwnership(window.get(), QQmlEngine::CppOwnership);
    return window;
}

} // namespace zenk

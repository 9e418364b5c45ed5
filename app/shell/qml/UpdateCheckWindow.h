#pragma once

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace zenk {

class UpdateCheckModel;

// The window of "Check for Updates…" over its model. It is made once and shows and
// hides itself with the model (UpdateCheckModel::shown). None when the view cannot be
// made (the reason is logged).
std::unique_ptr<QQuickWindow> makeUpdateCheckWindow(QQmlEngine& engine, UpdateCheckModel& model);

} // namespace zenk

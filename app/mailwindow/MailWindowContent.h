#pragma once

#include <QObject>
#include <QUrl>

namespace zenk {

// What the application's window host puts into the "Mails" window: the QML component
// (an item that fills the window and takes the model as its `model` property) and the
// view model, made once with the window, which keeps it.
QUrl mailWindowComponent();
QObject* makeMailWindowModel();

} // namespace zenk

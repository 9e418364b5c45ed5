#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace zenk {

// The QML component that fills the sites window.
QUrl sitesWindowComponent();

// Fills the shell's sites window: for every window made, a fresh model over the shared
// sites model whose toolbar reaches the other windows through `perform` (the shell's
// actions).
void registerSitesWindow(std::function<void(const QString& action)> perform);

} // namespace zenk

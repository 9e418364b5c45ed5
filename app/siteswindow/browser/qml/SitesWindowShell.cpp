/*
 * Ties the sites window's QML page to the model behind it by registering both under
 * AppWindow::sites; the model is made only when the registered factory runs.
 */
#include "SitesWindowShell.h"

#include "siteswindow/browser/SitesWindowModel.h"
#include "desktop/AppWindows.h"

namespace zenk {

QUrl sitesWindowComponent()
{
    return QUrl(QStringLiteral("qrc:/Zenk/SitesWindow/SitesWindowContent.qml"));
}

void registerSitesWindow(std::function<void(const QString& action)> perform)
{
    // The factory holds its own copy of perform because it runs after this call has returned.
    AppWindowContents::registerContent(AppWindow::sites, {sitesWindowComponent(), [perform] {
                                                              return static_cast<QObject*>(
                                                                  SitesWindowModel::makeForApplication(perform));
                                                          }});
}

} // namespace zenk

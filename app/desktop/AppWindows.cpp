/*
 * Holds the fixed table describing the application's windows, a registry of what each window
 * shows, and a test for whether an application window is still on screen. The table and the
 * registry are both keyed by the integer value of AppWindow. Screens register their content first,
 * and a later lookup by the same window returns a copy or nothing. The visibility test uses
 * neither; it judges just the descriptors passed to it.
 */
#include "desktop/AppWindows.h"

#include <QHash>
#include <QMutex>

namespace zenk {

namespace {

const QString kBundle = QStringLiteral("dev.zenk.Zenk");

QMutex g_contentsLock;
// Call this only with g_contentsLock held, and keep the lock while using the reference or an
// iterator from it.
QHash<int, AppWindowContent>& contents()
{
    static QHash<int, AppWindowContent> registered;
    return registered;
}

} // namespace

const AppWindowSpec& appWindowSpec(AppWindow window)
{
    // Rows are found by position, not by their window field, so their order must match the enum:
    // AppWindow::mails has value 2 and reads the third row. The table is static, so the returned
    // reference stays valid after the call.
    static const QList<AppWindowSpec> specs = {
        {AppWindow::sites, QStringLiteral("Applications"), QStringLiteral("Applications"), true, QSize(1100, 680),
         QSize(900, 560), QStringLiteral("Applications"), kBundle + QStringLiteral(".applications"), true, true},
        {AppWindow::dumps, QStringLiteral("Dumps"), QStringLiteral("Insights"), false, QSize(610, 440), QSize(300, 350),
         QStringLiteral("Dumps"), kBundle + QStringLiteral(".dumps"), true, true},
        {AppWindow::mails, QStringLiteral("Mails"), QStringLiteral("Mails"), false, QSize(1100, 600), QSize(),
         QStringLiteral("Mails"), kBundle + QStringLiteral(".mails"), true, true},
        {AppWindow::logs, QStringLiteral("LogViewer"), QStringLiteral("Logs"), false, QSize(1000, 800), QSize(),
         QStringLiteral("LogViewer"), kBundle + QStringLiteral(".logs"), true, true},
        {AppWindow::onboarding, QString(), QString(), false, QSize(1280, 760), QSize(), QStringLiteral("Zenk"), QString(),
         false, false},
        {AppWindow::settings, QStringLiteral("Settings"), QStringLiteral("Settings"), true, QSize(720, 520), QSize(600, 420),
         QStringLiteral("Settings"), QString(), true, true},
    };
    return specs.at(static_cast<int>(window));
}

QList<AppWindow> allAppWindows()
{
    return {AppWindow::sites, AppWindow::dumps, AppWindow::mails, AppWindow::logs, AppWindow::onboarding,
            AppWindow::settings};
}

bool hasVisibleAppWindow(const QList<WindowDescriptor>& windows, const QString& excludingKey)
{
    for (const WindowDescriptor& w : windows) {
        // An empty excludingKey excludes nothing, even a window whose own key is empty.
        if (!w.visible || (!excludingKey.isEmpty() && w.key == excludingKey))
            continue;
        if (w.identifier == QLatin1String("SitePreviewCapture"))
            continue;
        // This comes before the level check, so a raised window of the application still counts.
        if (w.isNamedAppWindow)
            return true;
        if (w.normalLevel && (!w.identifier.isEmpty() || !w.title.isEmpty()))
            return true;
    }
    return false;
}

void AppWindowContents::registerContent(AppWindow window, AppWindowContent content)
{
    QMutexLocker locker(&g_contentsLock);
    // Registering a window again replaces its earlier content.
    contents().insert(static_cast<int>(window), std::move(content));
}

std::optional<AppWindowContent> AppWindowContents::content(AppWindow window)
{
    QMutexLocker locker(&g_contentsLock);
    const auto it = contents().constFind(static_cast<int>(window));
    if (it == contents().cend())
        return std::nullopt;
    // The copy is made while the lock is held, so the caller can run makeModel without it.
    return *it;
}

} // namespace zenk

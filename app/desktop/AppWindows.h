#pragma once

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk {

// The application's own windows.
enum class AppWindow { sites, dumps, mails, logs, onboarding, settings };

// How a window is made: its identifier, title, sizes and the names its frame is saved
// under. Every window is created once and reused for the rest of the run.
struct AppWindowSpec {
    AppWindow window;
    QString identifier;       // "" for none
    QString title;
    bool titleVisible = false;
    QSize contentSize;
    QSize minimumSize;        // empty: the toolkit's default
    QString autosaveName;
    QString tabbingIdentifier; // "" for none
    bool closable = true;
    bool resizable = true;
};

const AppWindowSpec& appWindowSpec(AppWindow window);
QList<AppWindow> allAppWindows();

// What the window host reports of every window of the application, in its order.
struct WindowDescriptor {
    QString key;             // unique per window
    bool visible = false;
    bool normalLevel = true; // false for panels, menus and other raised windows
    QString identifier;
    QString title;
    bool isNamedAppWindow = false; // one of the application's own windows (or what's new)
};

// True when some window counts as an application window: visible, not the excluded
// one, not the preview capture window, and either one of the application's own windows
// or a normal-level window with an identifier, or with a non-empty title.
bool hasVisibleAppWindow(const QList<WindowDescriptor>& windows, const QString& excludingKey = {});

// The content of a window: a QML component (an Item filling the window) and the view
// model handed to it as its `model` property. The screens that later fill the windows
// register here; a window without content shows a page naming what is missing.
struct AppWindowContent {
    QUrl component;
    std::function<QObject*()> makeModel;
};

class AppWindowContents {
public:
    static void registerContent(AppWindow window, AppWindowContent content);
    static std::optional<AppWindowContent> content(AppWindow window);
};

} // namespace zenk

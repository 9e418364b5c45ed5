#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk {

// What the remote-site tabs do outside themselves; each member has a working default
// (the desktop's URL opener, the terminal, the usage events) and tests replace them.
// `capturePreview` has none: the application hands in the site preview capture, and
// without it the previews show their address.
struct RemoteTabHooks
{
    std::function<void(const QUrl &)> openUrl;
    // Starts a program detached with its argument list; false when it could not start.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    std::function<void(const QString &event, const QString &button)> trackClick;
    // Captures the page at an address into a picture; `done` gets it, or none when it
    // could not be taken, on the main thread (at once for a stored picture).
    std::function<void(const QUrl &url, std::function<void(std::optional<QImage>)> done)> capturePreview;

    static RemoteTabHooks &shared();
    static void reset();
};

} // namespace zenk

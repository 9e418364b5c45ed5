#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace zenk {

// What the remote-site tabs do outside themselves; each member has a working default
// (the desktop's URL opener, the terminal, the usage events) and tests replace them.
struct RemoteTabHooks
{
    std::function<void(const QUrl &)> openUrl;
    // Starts a program detached with its argument list; false when it could not start.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    std::function<void(const QString &event, const QString &button)> trackClick;

    static RemoteTabHooks &shared();
    static void reset();
};

} // namespace zenk

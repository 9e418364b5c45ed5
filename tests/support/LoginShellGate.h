#pragma once

// Holding the user's login shell at a known point: a home folder of the test's own whose
// start-up file waits at a named pipe before it sets PATH, and a count of the background
// probes of the login PATH that Shell has finished.

#include "core/Shell.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::test {

// A home folder of the test's own for as long as it lives. The user's PATH that the
// streaming runs keep belongs to a home folder: a new one has none yet.
struct PrivateHome {
    QTemporaryDir folder;
    QByteArray previous = qgetenv("HOME");

    PrivateHome() { qputenv("HOME", QFile::encodeName(folder.path())); }
    ~PrivateHome() { qputenv("HOME", previous); }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    QString path() const { return folder.path(); }
};

// ~/.bashrc waits at the pipe ~/gate (while it exists) and then puts `pathEntry` first on
// PATH, so a login shell asking for PATH is held there until the test lets it go.
struct LoginShellGate {
    QString pipe;
    bool ready = false;

    LoginShellGate(const QString& home, const QByteArray& pathEntry)
        : pipe(home + QStringLiteral("/gate"))
    {
        QFile rc(home + QStringLiteral("/.bashrc"));
        ready = rc.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && rc.write("[ -p \"$HOME/gate\" ] && read -r line < \"$HOME/gate\"\nexport PATH=\"" + pathEntry
                        + ":$PATH\"\n")
                > 0
            && ::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0;
    }

    // True once a login shell waited at the pipe (it has a reader) and was let go. The
    // pipe is removed, so later shells pass.
    bool releaseWaitingShell()
    {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        QFile::remove(pipe);
        return written;
    }
};

// Counts the background probes of the login PATH that have kept their answer.
struct LoginPathProbes {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);

    LoginPathProbes() { Shell::setLoginPathProbeHook([count = count] { ++*count; }); }
    ~LoginPathProbes() { Shell::setLoginPathProbeHook({}); }
    LoginPathProbes(const LoginPathProbes&) = delete;
    LoginPathProbes& operator=(const LoginPathProbes&) = delete;
    int value() const { return count->load(); }
};

} // namespace zenk::test

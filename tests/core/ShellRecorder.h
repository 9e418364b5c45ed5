#pragma once

// Test helpers for Shell: an event recorder and a stand-in for the helper's "process"
// route that records each command line and runs it as the current user.

#include "core/Shell.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <memory>

#include <csignal>

struct EventRecorder {
    QList<zenk::ShellEvent> events;
    bool offMainThread = false;
    QMetaObject::Connection connection;

    explicit EventRecorder(zenk::Shell& shell)
    {
        connection = QObject::connect(&shell, &zenk::Shell::event, &shell, [this](const zenk::ShellEvent& event) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offMainThread = true;
            events << event;
        }, Qt::DirectConnection);
    }
    ~EventRecorder() { QObject::disconnect(connection); }

    bool stopped() const { return !events.isEmpty() && events.last().kind == zenk::ShellEvent::Kind::Stopped; }

    QList<zenk::ShellEvent::Kind> kinds() const
    {
        QList<zenk::ShellEvent::Kind> list;
        for (const auto& e : events)
            if (list.isEmpty() || list.last() != e.kind || (e.kind != zenk::ShellEvent::Kind::Output
                                                             && e.kind != zenk::ShellEvent::Kind::Error))
                list << e.kind;
        return list;  // runs of output (or error) pieces count once
    }

    QString text(zenk::ShellEvent::Kind kind) const
    {
        QString all;
        for (const auto& e : events)
            if (e.kind == kind)
                all += e.text;
        return all;
    }

    QString describeAll() const
    {
        QStringList parts;
        for (const auto& e : events)
            parts << zenk::describe(e);
        return parts.join(QStringLiteral(", "));
    }
};

// Records what would go to the helper and, like the helper, performs a group kill as a
// typed kill (the test's processes belong to the same user, so no root is needed).
// The text is never handed to a shell: procps' kill misreads "-9 -<small number>" and
// can end up signalling every process.
struct FakeProcessRoute {
    std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();
    std::shared_ptr<QStringList> commands = std::make_shared<QStringList>();
    bool execute = true;

    void install()
    {
        auto m = mutex;
        auto list = commands;
        const bool run = execute;
        zenk::Shell::setProcessRouteSender(
            [m, list, run](const QString& line, std::function<void(const zenk::Shell::ProcessRouteReply&)> reply) {
                {
                    QMutexLocker lock(m.get());
                    list->append(line);
                }
                static const QRegularExpression groupKill(QStringLiteral("^exec /bin/kill -9 -([0-9]+)$"));
                const auto match = groupKill.match(line);
                if (run && match.hasMatch() && match.captured(1).toInt() > 1)
                    ::kill(-match.captured(1).toInt(), SIGKILL);
                if (reply)
                    reply(QStringLiteral("terminationStatus 0"));
            });
    }
    static void uninstall() { zenk::Shell::setProcessRouteSender({}); }

    QStringList sent() const
    {
        QMutexLocker lock(mutex.get());
        return *commands;
    }
};

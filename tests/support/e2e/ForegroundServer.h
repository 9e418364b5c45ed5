#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <csignal>

namespace zenk::test {

// A server the test runs in the foreground (nginx with "daemon off;", php-fpm -F, a
// database server) for as long as the object lives. At its end the server is asked to stop
// with `stopSignal`, the orderly way, so that a master takes its workers along; one that
// has not ended within `graceMs` is killed.
class ForegroundServer {
public:
    explicit ForegroundServer(const QStringList& argv, int stopSignal = SIGTERM,
                              QProcess::ProcessChannelMode channels = QProcess::MergedChannels, int graceMs = 60000);
    ~ForegroundServer();
    ForegroundServer(const ForegroundServer&) = delete;
    ForegroundServer& operator=(const ForegroundServer&) = delete;

    bool started() const { return m_started; }
    QProcess& process() { return m_process; }
    // What it printed since the last call (merged channels only).
    QByteArray output() { return m_process.readAll(); }

private:
    QProcess m_process;
    int m_stopSignal;
    int m_graceMs;
    bool m_started = false;
};

} // namespace zenk::test

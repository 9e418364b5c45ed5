#pragma once

#include "services/HelperMonitorClient.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk::test {

// Stands in for the helper's "process" route: records every command line and answers
// at once. With `performKills` it also carries out "exec /bin/kill -9 -<group>" for
// groups of this user, as the helper would.
class ProcessRouteRecorder {
public:
    explicit ProcessRouteRecorder(bool performKills = false);
    ~ProcessRouteRecorder();

    QStringList commands() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QStringList m_commands;
};

// Stands in for the helper's monitor routes. Replies come from another thread, as the
// real client's do.
class FakeMonitorClient : public HelperMonitorClient {
public:
    FakeMonitorClient();
    ~FakeMonitorClient() override;

    MonitorResult startResult;
    MonitorResult stopResult;
    LogResult logResult;

    QList<MonitorProcessCommand> starts() const;
    QList<MonitorProcessCommand> stops() const;
    int repliesDelivered() const;

    void startMonitored(const MonitorProcessCommand& command,
                        std::function<void(const MonitorResult&)> completion) override;
    void stopMonitored(const MonitorProcessCommand& command,
                       std::function<void(const MonitorResult&)> completion) override;
    LogResult processLog(const QString& name) override;

    // Watches are kept waiting until the test answers them: it opens the newest one with
    // a list of processes (or fails it), sends events on it and closes it, each from
    // another thread as the real connection's reader would. The destructor resets the
    // application's HelperWatch, which would otherwise hold a watch of this client.
    std::shared_ptr<Watch> watchMonitoredProcesses(WatchCallbacks callbacks) override;
    int watchesOpened() const;
    void answerWatch(const std::expected<WatchMonitoredProcessesReply, QString>& reply);
    void sendWatchEvent(const MonitoredProcessEvent& event);
    void closeWatch(const QString& reason = QStringLiteral("connectionInterrupted: the helper closed the connection"));

private:
    void reply(const MonitorResult& result, std::function<void(const MonitorResult&)> completion);
    WatchCallbacks newestWatch() const;
    // Calls into the newest watch from another thread, as the connection's reader would.
    void onReaderThread(const std::function<void(const WatchCallbacks&)>& call);

    mutable QMutex m_mutex;
    QList<MonitorProcessCommand> m_starts;
    QList<MonitorProcessCommand> m_stops;
    int m_replies = 0;
    QList<WatchCallbacks> m_watches;
};

// Writes `bytes` to `path`, creating folders.
void writeFile(const QString& path, const QByteArray& bytes = {});
// Removes everything inside the folder (not the folder).
void emptyFolder(const QString& path);
// Makes the versions count as installed ({bin}/phpMM and phpMM-fpm exist); every other
// catalogue version is uninstalled. With `realPhp` the files are links to Debian's PHP 8.2.
void setInstalledVersions(const QStringList& versions, bool realPhp = false);

} // namespace zenk::test

#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zenk {

// A serial dispatch queue: one worker thread that runs jobs one at a time, in the
// order they were queued. The destructor drains what is already queued, then joins.
class SerialQueue {
public:
    explicit SerialQueue(QString label = {});
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    // Queues the job and returns at once.
    void async(std::function<void()> job);

    // Queues the job and waits until it has run. Called from the queue's own thread
    // it runs the job in place instead of deadlocking.
    void sync(const std::function<void()>& job);

    // True when called from this queue's worker thread.
    bool isCurrent() const;

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace zenk

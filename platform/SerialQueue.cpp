#include "platform/SerialQueue.h"

#include "platform/AllocatorIdle.h"

#include <future>

namespace zenk {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label)), m_thread([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (isCurrent())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job)
{
    if (isCurrent()) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        try {
            job();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run()
{
    const auto ready = [this] { return m_stopping || !m_jobs.empty(); };
    bool worked = false;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            // After work, a short wait first: when nothing more comes, the memory the jobs
            // left in this thread's allocator cache goes back before the long sleep.
            if (worked && !m_wake.wait_for(lock, allocator::settleDelay, ready)) {
                lock.unlock();
                allocator::threadIdle();
                worked = false;
                lock.lock();
            }
            m_wake.wait(lock, ready);
            if (m_jobs.empty())
                return; // stopping and drained
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (!worked) allocator::threadWorks();
        job();
        worked = true;
    }
}

} // namespace zenk

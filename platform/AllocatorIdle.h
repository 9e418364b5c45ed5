#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace zenk::allocator {

// How long a thread waits for its next piece of work before it gives its cached memory
// back. Long enough that a burst, with its short gaps, never pays for it; short enough
// that what the burst left behind goes back to the system soon after it settles.
inline constexpr std::chrono::milliseconds settleDelay{500};

// Tells the allocator that the calling thread has work: it counts among the threads whose
// settling the purge waits for (see threadIdle). Cheap once it does; call it when work
// comes after a pause.
void threadWorks();

// Tells the allocator that the calling thread will wait a while: the blocks it holds in its
// own cache go back to their arenas. When it was the last thread that had work
// (threadWorks) to settle, every arena then returns its free pages to the system at once:
// one purge per pause of the whole program, not one per thread, and none while another
// thread is still busy with the burst (its work would only free more pages after it). A
// thread that stops allocating would otherwise keep its cache for as long as it sleeps.
// Does nothing where the program runs on the C library's allocator. Call it once per
// pause (after a timed wait found nothing to do), never on a timer of its own.
void threadIdle();

// For a thread that runs an event loop (the main thread), where no timed wait shows a
// pause: work() after each piece of a burst's work (it counts as threadWorks); once none
// has come for twice settleDelay (the worker threads have settled by then), it counts as
// threadIdle. Lives on the thread it watches; destroyed with work pending, it settles then.
class SettleRelease : public QObject {
    Q_OBJECT

public:
    explicit SettleRelease(QObject* parent = nullptr);
    ~SettleRelease() override;

    void work();

private:
    QTimer m_timer;
};

} // namespace zenk::allocator

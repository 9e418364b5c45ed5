// Compiled into every program that links zenk_allocator (the application, the
// benchmarks that host the API). jemalloc reads this at its start.
//
// Freed memory goes back to the system: without a thread of its own, jemalloc returns
// dirty pages only while the program keeps allocating, so a peak (a burst of mails, large
// posts) would stay resident for as long as the application then sits idle. The
// background thread purges pages left unused for a second; muzzy pages go at once.
//
// Four arenas rather than jemalloc's four per CPU: the threads that allocate much (the
// API's io threads, the intake and insights queues, the main thread) are few, and each
// thread cache already keeps them off the arenas' locks; every further arena that a
// burst's threads open keeps its metadata and its own partly used pages for good, which
// after a burst left megabytes resident that no arena could give back.
extern "C" {
__attribute__((used, visibility("default"))) const char* malloc_conf
    = "background_thread:true,narenas:4,dirty_decay_ms:1000,muzzy_decay_ms:0";
}

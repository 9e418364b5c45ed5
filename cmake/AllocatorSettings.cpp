// Compiled into every program that links zenk_allocator (the application, the
// benchmarks that host the API). jemalloc reads this at its start.
//
// Freed memory goes back to the system: without a thread of its own, jemalloc returns
// dirty pages only while the program keeps allocating, so a peak (a burst of mails, large
// posts) would stay resident for as long as the application then sits idle. The
// background thread purges pages left unused for a second; muzzy pages go at once.
extern "C" {
__attribute__((used, visibility("default"))) const char* malloc_conf
    = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}

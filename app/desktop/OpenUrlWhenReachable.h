#pragma once

#include <QString>

#include <functional>

namespace zenk {

// Waits until the address answers with a 2xx or 3xx status (at most 6 s: requests of
// at most 1 s each, caches bypassed, 250 ms apart), then opens it in the default
// browser, also when the wait ran out. Text that is no http or https address opens
// nothing. Returns at once; call it on the main thread.
// `opener` replaces the desktop's browser when given (tests record the address).
void openURLWhenReachable(const QString& url, std::function<void(const QString&)> opener = {});

} // namespace zenk

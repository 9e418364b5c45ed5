#pragma once

#include <QString>

#include <functional>

namespace zenk {

// This run's crash handler: a fatal signal writes its report into the log folder, beside
// the log that "--enable-logfile" writes.
void installCrashReports();

// Once after a run that crashed: the log says that Zenk ended unexpectedly and where the
// report is, and `notify` shows the same to the user. False when no crash was waiting to
// be told.
bool announcePreviousCrash(const std::function<void(const QString& title, const QString& body)>& notify);

} // namespace zenk

#pragma once

#include <QString>

#include <optional>

namespace zenk::crash {

// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP) writes a
// crash report into `folder`: the signal, the version, the backtrace of every thread with
// function names and source lines, and the last log lines. Standard error gets one line
// naming the report, and the folder keeps a marker that the next start takes
// (takeUnannouncedReport). The process then ends on the same signal, so a core dump or a
// parent's wait sees what happened.
//
// The handler itself only writes what it holds already and starts `reporter` (this
// program, by default) with "--crash-report": a fresh process that stops the crashed one
// with ptrace and reads its threads' stacks, since a process whose memory may be damaged
// cannot be trusted to unwind and symbolize itself. Call once, early in main, after the
// program has its name and version. False when a handler could not be installed.
bool installHandler(const QString& folder, const QString& version, const QString& reporter = QString());

// Where the handler writes, for tests and messages: "<folder>/Zenk_Crash_<UTC time>_<pid>.log".
QString reportNamePattern();

// The reporter's side. When `argv` is "<program> --crash-report <pid> <tid> <fd>", this
// process is the reporter that installHandler started: it writes the backtraces of process
// `pid` (its parent; any other is refused) to descriptor `fd`, the thread `tid` that
// crashed first, and returns the exit code. Otherwise nothing (the program goes on).
// Call first thing in main, before anything else is set up.
std::optional<int> runReporterIfAsked(int argc, char** argv);

// The report of a crash since the last start, once: the marker the handler left in
// `folder` is taken away, so the start after the next says nothing. The report's path, or
// nothing when no crash is waiting to be told.
std::optional<QString> takeUnannouncedReport(const QString& folder);

// What a start says about the crash whose report is at `reportPath`.
QString announcement(const QString& reportPath);

} // namespace zenk::crash

#pragma once

// Keeping the application's descriptors and its terminal out of the programs it starts.
// Whatever a library opened without close-on-exec would otherwise live on in every child
// (a listening socket then outlives the application in a PHP-FPM worker).

class QProcess;

namespace zenk {

// Marks every open descriptor from `lowest` up close-on-exec. Only system calls, so it
// may run in a child between fork and exec.
void markCloseOnExecFrom(int lowest) noexcept;

// The child that `process` starts keeps its standard input, output and error and
// nothing else (QProcess passes on every descriptor that is not close-on-exec), and runs
// in a session of its own, without the application's controlling terminal: when Zenk was
// started from a terminal, nothing a child does there (tput, a prompt on /dev/tty) can
// get it stopped by the terminal's job control. Set before start(); it replaces the
// process's child modifier. Qt 6.4's startDetached()
// never runs the modifier: detached programs are started with child::spawnDetached
// (core/ChildProcess.h) instead.
void isolateChild(QProcess& process);

} // namespace zenk

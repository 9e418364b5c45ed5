#pragma once

#include "core/ShellProcess.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <system_error>

namespace zenk {

// Runs a prepared process with its standard output and standard error on a new
// pseudo-terminal, so programs that look for a terminal write as they would to one.
// Standard input is the null device. Output is read on a thread of its own, decoded as
// UTF-8 even when a character is split across reads, and reported on the main thread:
// every `Output` in reading order, then `Exited` exactly once, last. When a descendant
// keeps the terminal open after the process has ended, reading is cut off 2.0 s after
// the exit (later output is lost) and `Exited` follows.
class PseudoTerminal {
public:
    struct Event {
        enum class Kind { Output, Exited };
        Kind kind = Kind::Output;
        QString text;    // Output
        int status = 0;  // Exited: exit code, or the signal number for a killed process

        static Event output(const QString& text) { return {Kind::Output, text, 0}; }
        static Event exited(int status) { return {Kind::Exited, {}, status}; }
        bool operator==(const Event&) const = default;
    };
    using EventHandler = std::function<void(const Event&)>;

    // The time the reader waits for the end of the terminal's output after the process
    // has exited.
    static constexpr double kExitGraceSeconds = 2.0;

    // Opens a terminal of `columns` x `rows` (0..65535), adds TERM=xterm-256color,
    // COLUMNS and LINES to the process's environment (its own, else the application's),
    // launches it in a session of its own whose controlling terminal is the new terminal,
    // and starts reading. Fails with the system
    // error when the terminal cannot be opened or the process cannot be launched;
    // everything opened is closed again then.
    static std::expected<std::shared_ptr<ProcessHandle>, std::error_code>
    launch(const ShellProcess& process, int columns, int rows, EventHandler onEvent);

    PseudoTerminal() = delete;
};

} // namespace zenk

#pragma once

#include <QMetaType>
#include <QString>

namespace zenk {

// One step in the life of a process run by Shell.
struct ShellEvent {
    enum class Kind {
        Output,   // a piece of standard output (or of the pseudo-terminal), UTF-8 decoded
        Error,    // a piece of standard error
        Failed,   // the process ended with a non-zero status (`status`)
        Started,  // the process was launched
        Stopped,  // the process has ended; always the last event of a run
    };

    Kind kind = Kind::Stopped;
    QString text;    // Output / Error
    int status = 0;  // Failed: the exit code, or the signal number for a process killed by a signal

    static ShellEvent output(const QString& text) { return {Kind::Output, text, 0}; }
    static ShellEvent error(const QString& text) { return {Kind::Error, text, 0}; }
    static ShellEvent failed(int status) { return {Kind::Failed, {}, status}; }
    static ShellEvent started() { return {Kind::Started, {}, 0}; }
    static ShellEvent stopped() { return {Kind::Stopped, {}, 0}; }

    bool operator==(const ShellEvent&) const = default;
};

// "output(hi)", "failed(3)", "started", ... (for logs and test messages).
QString describe(const ShellEvent& event);

} // namespace zenk

Q_DECLARE_METATYPE(zenk::ShellEvent)

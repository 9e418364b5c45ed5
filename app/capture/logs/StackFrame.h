#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace zenk {

// One line of a PHP stack trace: "#3 /site/app/Job.php(42): App\Job->handle()".
struct StackFrame {
    qint64 id = 0;        // the number after "#"
    QString call;         // what was called; never empty for a parsed frame
    std::optional<QString> location;  // "app/Job.php:42" (relative inside the site), or "internal function"
    bool isCollapsible = false;       // a vendor frame or a frame without a file
    std::optional<QString> absolutePath;  // the file when its path is absolute: can open in the editor
    std::optional<QString> line;          // the line digits

    // A frame from its number, the text after the number and the site's folder.
    static StackFrame make(qint64 index, const QString& text, const QString& sitePath);

    bool operator==(const StackFrame&) const = default;
};

// What the trace view shows: single frames, and runs of two or more collapsible frames
// folded into one row.
struct StackFrameGroup {
    enum class Kind { Frame, Collapsed };
    Kind kind = Kind::Frame;
    QList<StackFrame> frames;  // one for Frame, the run for Collapsed

    // The frame's id, or the first folded frame's id (-1 for an empty run).
    qint64 id() const { return frames.isEmpty() ? -1 : frames.first().id; }

    static QList<StackFrameGroup> groups(const QList<StackFrame>& frames);

    bool operator==(const StackFrameGroup&) const = default;
};

} // namespace zenk

/*
 * Finds the stack trace in a log entry's text, turns its "#" lines into frames and folds
 * neighbouring collapsible frames into groups. LogEntry::stackFrames cuts the text after the
 * marker into lines and hands the number and the rest of a line to StackFrame::make, which
 * separates file, line and call. make also sets isCollapsible, the one flag
 * StackFrameGroup::groups decides by. Lines that do not fit the form are skipped silently, so the
 * ids of the result can have gaps.
 */
#include "capture/logs/StackFrame.h"

#include "capture/logs/LogRecords.h"

#include <QRegularExpression>

namespace zenk {

namespace {

QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The caller has to check that `path` starts with `sitePath`: the prefix is cut by its length,
// without a comparison. Leading slashes go as well, so a site folder given with or without a final
// slash yields the same relative path.
QString relativeToSite(QString path, const QString& sitePath)
{
    path.remove(0, sitePath.size());
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

} // namespace

StackFrame StackFrame::make(qint64 index, const QString& text, const QString& sitePath)
{
    StackFrame frame;
    frame.id = index;
    if (text == QLatin1String("{main}")) {
        frame.call = text;
        frame.isCollapsible = true;
        return frame;
    }
    static const QString internal = QStringLiteral("[internal function]: ");
    if (text.startsWith(internal)) {
        frame.call = text.mid(internal.size());
        frame.location = QStringLiteral("internal function");
        frame.isCollapsible = true;
        return frame;
    }
    // The first "): " ends the file part, so a later one inside the call's arguments stays in the
    // call. "/site/app/Job.php(42): App\Job->handle()" splits at 20; the ")" is put back for the
    // pattern below and the call starts at 23.
    const qsizetype split = text.indexOf(QLatin1String("): "));
    if (split < 0) {
        frame.call = text;
        frame.isCollapsible = true;
        return frame;
    }
    const QString filePart = text.left(split) + QLatin1Char(')');
    frame.call = text.mid(split + 3);

    // Anchored at the end, so parentheses earlier in the path are left alone. Without a match the
    // whole file part serves as the path and `line` stays unset.
    static const QRegularExpression lineSuffix(QStringLiteral("\\((\\d+)\\)$"));
    const QRegularExpressionMatch match = lineSuffix.match(filePart);
    QString path = filePart;
    if (match.hasMatch()) {
        frame.line = match.captured(1);
        path = filePart.left(match.capturedStart(0));
    }
    if (path.startsWith(QLatin1Char('/')))
        frame.absolutePath = path;
    QString location = frame.line ? path + QLatin1Char(':') + *frame.line : path;
    frame.isCollapsible = location.contains(QLatin1String("/vendor/"));
    // Inside the site only a top-level vendor folder counts, which overrides the test above: with
    // the site /home/vendor/shop, the file /home/vendor/shop/app/Job.php contains "/vendor/" but
    // becomes "app/Job.php" and is not collapsible.
    if (!sitePath.isEmpty() && location.startsWith(sitePath)) {
        location = relativeToSite(location, sitePath);
        frame.isCollapsible = location.startsWith(QLatin1String("vendor/"));
    }
    frame.location = location;
    return frame;
}

QList<StackFrameGroup> StackFrameGroup::groups(const QList<StackFrame>& frames)
{
    QList<StackFrameGroup> out;
    QList<StackFrame> run;
    // Closes the current run. A lone collapsible frame stays an ordinary Frame row; an empty run
    // adds nothing, so flushing twice is harmless.
    auto flush = [&] {
        if (run.size() == 1)
            out.append({Kind::Frame, run});
        else if (run.size() > 1)
            out.append({Kind::Collapsed, run});
        run.clear();
    };
    for (const StackFrame& frame : frames) {
        if (frame.isCollapsible) {
            run.append(frame);
            continue;
        }
        flush();
        out.append({Kind::Frame, {frame}});
    }
    // A run that reaches the end of the trace has no later frame to close it.
    flush();
    return out;
}

QList<StackFrame> LogEntry::stackFrames(const QString& sitePath) const
{
    const QString source = stackTraceSource();
    static const QString marker = QStringLiteral("[stacktrace]");
    const qsizetype at = source.indexOf(marker);
    if (at < 0)
        return {};
    QList<StackFrame> frames;
    const QStringList pieces = source.mid(at + marker.size()).split(QLatin1Char('\n'));
    for (const QString& raw : pieces) {
        const QString piece = trimBlanks(raw);
        if (!piece.startsWith(QLatin1Char('#')))
            continue;
        // For "#3 /site/a.php(4): f()" the blank is at 2, so the number is the one character "3"
        // and the frame text starts at 3.
        const qsizetype space = piece.indexOf(QLatin1Char(' '));
        if (space < 0)
            continue;
        const QString number = piece.mid(1, space - 1);
        // An optional sign and decimal digits that fit 64 bits (toLongLong alone would also
        // take blanks around the number).
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        const qint64 index = number.toLongLong(&ok, 10);
        if (!ok || !decimal.match(number).hasMatch())
            continue;
        frames.append(StackFrame::make(index, trimBlanks(piece.mid(space + 1)), sitePath));
    }
    return frames;
}

} // namespace zenk

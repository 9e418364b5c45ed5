/*
 * Asks the user's login shell for a variable and picks the answer out of its output. A caller
 * builds the script with makeLoginShellProbeScript, lets runLoginShell execute it, which blocks
 * until the shell has been reaped, and hands the output to parseLoginShellProbe. The marker
 * "ZENK_ENV_" ties the first and last step together, so both must spell it alike. readShellExport
 * looks for an assignment in a start-up file's text without running anything, and the last two
 * functions compare entries of PATH-like lists.
 */
#include "core/LoginShell.h"

#include "core/ChildProcess.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <csignal>

#include <poll.h>

namespace zenk {

namespace {

// Atomic, so one thread may change it while another reads it. runLoginShell does not look at it:
// callers pass their time-out in.
std::atomic<double> g_probeTimeout{10.0};
// How long a shell that was asked to end may take before its group is killed.
constexpr qint64 kTermGraceMs = 2000;

bool isLineBreak(QChar c)
{
    // CR and LF each count as a break, so a CRLF ending yields an extra empty line, which
    // readShellExport skips.
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

double loginShellProbeTimeout() { return g_probeTimeout.load(); }
void setLoginShellProbeTimeout(double seconds) { g_probeTimeout.store(seconds); }

QString makeLoginShellProbeScript(const QString& rcFile, const QString& variable)
{
    // The name is spliced into the script: only an identifier may get there.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(variable).hasMatch())
        return QStringLiteral("true");
    // The leading newline puts the marker on a line of its own even when a start-up file printed
    // text without ending it. `rcFile` stays unquoted so the shell expands "~", and the ";" lets
    // printf run also when the file is missing.
    return QStringLiteral("[[ -f ") + rcFile + QStringLiteral(" ]] && source ") + rcFile
        + QStringLiteral("; printf '\\nZENK_ENV_") + variable + QStringLiteral("=%s\\n' \"$") + variable
        + QStringLiteral("\"");
}

std::optional<QString> runLoginShell(const QString& shell, const QString& script,
                                     const std::optional<Environment>& environment, double timeout)
{
    reportBlockingWait("the user's login shell");
    child::SpawnOptions options;
    options.program = shell;
    options.arguments = {QStringLiteral("-l"), QStringLiteral("-c"), script};
    options.environment = environment;
    options.stdinMode = child::StreamMode::Null;
    options.stdoutMode = child::StreamMode::Pipe;
    options.stderrMode = child::StreamMode::Null;

    auto spawned = child::spawn(options);
    if (!spawned) {
        logLine(QStringLiteral("Failed to launch login shell ") + shell + QStringLiteral(": ")
                + QString::fromStdString(spawned.error().message()));
        return std::nullopt;
    }
    const pid_t pid = spawned->pid;
    child::UniqueFd output = std::move(spawned->stdoutRead);
    child::setNonBlocking(output.get());
    child::UniqueFd exitFd = child::openExitDescriptor(pid);

    // Read while the shell runs; stop at its end rather than at the end of the pipe, so
    // a daemon started by a start-up file (holding our pipe) cannot keep us waiting.
    // The watchdog signals the shell's whole group: a foreground `sleep` in a start-up
    // file would otherwise outlive the shell and hold the pipe.
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // Rounded up, so a tiny time-out such as 0.0004 s becomes 1 ms and not 0; 10 s gives 10000.
    const qint64 deadlineMs = static_cast<qint64>(std::ceil(timeout * 1000));
    bool signalled = false;
    bool outputOpen = true;
    std::optional<std::pair<int, bool>> status;
    while (!status) {
        // Until the first signal one wait may last up to the deadline. Afterwards, or when no exit
        // descriptor can wake poll, the loop looks again every 50 ms.
        qint64 waitMs = signalled ? 50 : std::max<qint64>(0, deadlineMs - clock.elapsed());
        if (!exitFd.valid())
            waitMs = std::min<qint64>(waitMs, 50);
        pollfd fds[2];
        int count = 0;
        if (outputOpen)
            fds[count++] = {output.get(), POLLIN, 0};
        if (exitFd.valid())
            fds[count++] = {exitFd.get(), POLLIN, 0};
        ::poll(fds, count, static_cast<int>(std::min<qint64>(waitMs, 1000)));
        // Once this turns false the pipe leaves the poll set; a closed pipe would wake poll at
        // once on every pass.
        if (outputOpen)
            outputOpen = child::drainAvailable(output.get(), bytes);
        // Reaping comes before signalling: signals go out only while the shell is unreaped, so its
        // pid cannot have passed to another process.
        status = child::tryReap(pid);
        if (!status && !signalled && clock.elapsed() >= deadlineMs) {
            ::kill(-pid, SIGTERM);
            signalled = true;
        } else if (!status && signalled && clock.elapsed() >= deadlineMs + kTermGraceMs) {
            // A stopped shell never acts on SIGTERM.
            ::kill(-pid, SIGKILL);
        }
    }
    // The shell may have written between the last drain and its end; this picks up that remainder.
    if (outputOpen)
        child::drainAvailable(output.get(), bytes);

    if (status->second)
        logLine(QStringLiteral("Login shell command timed out or was killed: ") + script);
    return QString::fromUtf8(bytes);
}

std::optional<QString> parseLoginShellProbe(const QString& output, const QString& variable)
{
    const QString marker = QStringLiteral("ZENK_ENV_") + variable + QLatin1Char('=');
    // The last marker counts, since the script prints its own after the start-up files have run.
    // In "hi\nZENK_ENV_PATH=/usr/bin\n" it is found at 3, the value starts at 17 and ends before
    // the break at 25.
    const qsizetype at = output.lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + marker.size();
    qsizetype end = start;
    while (end < output.size() && !isLineBreak(output.at(end)))
        ++end;
    if (end == start)
        return std::nullopt;
    return output.mid(start, end - start);
}

std::optional<QString> readShellExport(const QString& name, const QString& text)
{
    const QRegularExpression pattern(QStringLiteral("^\\s*(?:export\\s+)?") + QRegularExpression::escape(name)
                                     + QStringLiteral("\\s*="));
    std::optional<QString> value;
    qsizetype lineStart = 0;
    // `i` also takes the value size(), which closes a last line without a break. For "A=1\nA=2"
    // and the name A, lines end at 3 and 7, and the second match replaces the first, giving "2".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        const QString line = text.mid(lineStart, i - lineStart);
        lineStart = i + 1;
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            value = line.mid(match.capturedEnd());
    }
    return value;
}

QString normalizePathEntry(const QString& entry)
{
    // The order matters: a slash inside quotes is at the end only after the quotes are gone. The
    // text "/usr/bin/" in double quotes becomes /usr/bin.
    QString text = entry.trimmed();
    qsizetype start = 0;
    qsizetype end = text.size();
    auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    while (start < end && isQuote(text.at(start)))
        ++start;
    while (end > start && isQuote(text.at(end - 1)))
        --end;
    text = text.mid(start, end - start);
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

bool pathListContains(const QString& list, const QString& entry)
{
    const QString wanted = normalizePathEntry(entry);
    const QStringList pieces = list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (normalizePathEntry(piece) == wanted)
            return true;
    }
    return false;
}

} // namespace zenk

#include "capture/insights/PhpErrorLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

// "[01-Mar-2026 08:00:03 Europe/Berlin] message", as PHP's error logger writes a line.
const QRegularExpression& entryStart()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\[(\\d{2})-([A-Za-z]{3})-(\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) ([^\\]]+)\\] ?(.*)$"));
    return pattern;
}

// What PHP's own error handling writes ("PHP Warning:  ...", "PHP Fatal error:  ...").
const QRegularExpression& phpDiagnostic()
{
    static const QRegularExpression pattern(QStringLiteral("^PHP [A-Za-z ]+:  "));
    return pattern;
}

std::optional<qint64> stampOf(const QRegularExpressionMatch& m)
{
    static const QStringList months{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                    QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                    QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                    QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    const qsizetype month = months.indexOf(m.captured(2).toLower());
    const QTimeZone zone(m.captured(7).trimmed().toUtf8());
    const QDate date(m.captured(3).toInt(), int(month) + 1, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (month < 0 || !zone.isValid() || !date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, zone).toMSecsSinceEpoch();
}

// Adds the lines of `text` to `entries`; `continuesPhpLine` says whether the line before
// them belongs to a diagnostic that is left out, and is updated.
void appendEntries(const QByteArray& text, QList<PhpErrorLogEntry>& entries, bool& continuesPhpLine)
{
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const QString decoded = QString::fromUtf8(line);
        const QRegularExpressionMatch m = entryStart().match(decoded);
        if (!m.hasMatch()) {
            if (!continuesPhpLine && !entries.isEmpty()) entries.last().message += u'\n' + decoded;
            continue;
        }
        const QString message = m.captured(8);
        const std::optional<qint64> at = stampOf(m);
        continuesPhpLine = !at || phpDiagnostic().match(message).hasMatch();
        if (!continuesPhpLine) entries.append({*at, message});
    }
}

} // namespace

QList<PhpErrorLogEntry> parsePhpErrorLog(const QByteArray& text)
{
    QList<PhpErrorLogEntry> entries;
    bool continuesPhpLine = true;  // text before the first entry belongs to none
    appendEntries(text.endsWith('\n') ? text.chopped(1) : text, entries, continuesPhpLine);
    return entries;
}

PhpErrorLog::PhpErrorLog(QString path)
    : m_path(std::move(path)), m_fileName(QFile::encodeName(QFileInfo(m_path).fileName()))
{
}

PhpErrorLog::~PhpErrorLog()
{
    if (m_watchFd >= 0) ::close(m_watchFd);
}

// False only while the watch on the folder has seen nothing happen to the file since the
// last read. The watch is set before the first read, so no write falls between the two.
bool PhpErrorLog::mayHaveChanged()
{
    if (m_unwatched) return true;
    if (m_watchFd < 0) {
        m_watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watchFd < 0) {
            m_unwatched = true;
            return true;
        }
    }
    if (m_watch < 0) {
        // Without the folder there is no watch: the file is looked for each time, until
        // the folder is there.
        const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
        m_watch = ::inotify_add_watch(m_watchFd, folder.constData(),
                                      IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                                          | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        unwatchLinks();
        return true;
    }
    bool changed = false;
    bool lost = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(m_watchFd, buffer, sizeof buffer);
        if (n <= 0) break;   // nothing more (EAGAIN)
        for (const char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Events were lost, or the folder is gone or elsewhere: read, and watch anew.
                changed = true;
                lost = lost || !(event->mask & IN_Q_OVERFLOW);
            } else if (event->len > 0 && m_fileName == event->name) {
                changed = true;
            }
            p += sizeof(inotify_event) + event->len;
        }
    }
    if (lost) {
        ::inotify_rm_watch(m_watchFd, m_watch);
        m_watch = -1;
    }
    if (changed) unwatchLinks();
    return changed;
}

// Writes through a link change a file the watch does not see: a log that is a link is
// read every time.
void PhpErrorLog::unwatchLinks()
{
    struct stat st {};
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    m_unwatched = true;
    ::close(m_watchFd);
    m_watchFd = -1;
    m_watch = -1;
}

void PhpErrorLog::readAppended()
{
    if (!mayHaveChanged()) return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return;
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const qint64 size = qint64(st.st_size);
    bool skipFirstLine = false;
    const bool fresh = !m_offset || quint64(st.st_ino) != m_inode || size < *m_offset;
    if (fresh || size - *m_offset > maxReadBytes) {
        // First look, a new file, or more than one read holds: its recent tail, from the
        // first whole line.
        const qint64 start = !m_offset ? std::max<qint64>(0, size - firstReadBytes)
                             : fresh   ? std::max<qint64>(0, size - maxReadBytes)
                                       : size - maxReadBytes;
        skipFirstLine = start > 0;
        m_offset = start;
        m_inode = quint64(st.st_ino);
        m_partial.clear();
        m_continuesPhpLine = true;
    }
    if (size == *m_offset || !file.seek(*m_offset)) return;
    QByteArray text = m_partial + file.read(size - *m_offset);
    m_offset = *m_offset + (text.size() - m_partial.size());
    if (skipFirstLine) {
        const qsizetype newline = text.indexOf('\n');
        text = newline < 0 ? QByteArray() : text.mid(newline + 1);
    }
    const qsizetype lastNewline = text.lastIndexOf('\n');
    m_partial = lastNewline < 0 ? text : text.mid(lastNewline + 1);
    if (lastNewline >= 0) appendEntries(text.left(lastNewline), m_entries, m_continuesPhpLine);
}

QList<PhpErrorLogEntry> PhpErrorLog::linesBetween(qint64 fromMs, qint64 toMs)
{
    readAppended();
    const qint64 fromSecond = fromMs - (fromMs % 1000 + 1000) % 1000;
    m_entries.removeIf([&](const PhpErrorLogEntry& e) { return e.at < fromSecond - keepMs; });
    QList<PhpErrorLogEntry> found;
    for (const PhpErrorLogEntry& e : std::as_const(m_entries)) {
        if (e.at >= fromSecond && e.at <= toMs) found.append(e);
    }
    return found;
}

} // namespace zenk

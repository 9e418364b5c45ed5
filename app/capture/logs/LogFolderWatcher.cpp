/*
 * Reads inotify events for one folder from a non-blocking descriptor and hands them on in timed
 * batches. start() opens the descriptor and ties it to a socket notifier, readEvents() turns each
 * wake-up into paths in m_pending, and the single-shot timer passes them to the callback.
 */
#include "capture/logs/LogFolderWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace zenk {

LogFolderWatcher::LogFolderWatcher(QString folderPath, Callback onChange, QObject* parent)
    : QObject(parent), m_folderPath(std::move(folderPath)), m_onChange(std::move(onChange))
{
    // Paths are built as folder, slash, name, so "/var/log//" is cut to "/var/log". The size check
    // keeps the root folder "/" from becoming empty.
    while (m_folderPath.size() > 1 && m_folderPath.endsWith(QLatin1Char('/')))
        m_folderPath.chop(1);
    m_window.setSingleShot(true);
    m_window.setTimerType(Qt::PreciseTimer);  // never closes the window early
    m_window.setInterval(latencyMs);
    connect(&m_window, &QTimer::timeout, this, [this] {
        // The list is emptied before the callback runs, so the callback may call stop() without
        // touching the batch it was given.
        const QStringList batch = std::exchange(m_pending, {});
        if (!batch.isEmpty() && m_onChange)
            m_onChange(batch);
    });
}

LogFolderWatcher::~LogFolderWatcher()
{
    stop();
}

bool LogFolderWatcher::start()
{
    if (m_fd >= 0)
        return true;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray folder = QFile::encodeName(m_folderPath);
    const uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
                          | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // IN_ONLYDIR makes this fail for a path that is not a folder. The descriptor is not yet in
    // m_fd, so it must be closed here.
    if (m_folderPath.isEmpty() || inotify_add_watch(fd, folder.constData(), mask) < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

void LogFolderWatcher::stop()
{
    // The notifier goes first, as it must not go on watching a descriptor that is closed.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_window.stop();
    m_pending.clear();
}

void LogFolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: a fixed head plus len bytes of padded name. Stepping on
            // here, before any continue, keeps the loop from reading the same record again.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // The kernel's queue was full and events were lost, so the folder itself is reported
            // in place of the unknown paths.
            if (event->mask & IN_Q_OVERFLOW) {
                m_pending.append(m_folderPath);
                continue;
            }
            if (event->mask & IN_IGNORED)
                continue;
            // Events about the folder itself carry no name.
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            m_pending.append(name.isEmpty() ? m_folderPath : m_folderPath + QLatin1Char('/') + name);
        }
    }
    // A running window is not restarted, so steady writing cannot put off delivery. Changes at 0,
    // 200 and 400 ms arrive together at about 500 ms.
    if (!m_pending.isEmpty() && !m_window.isActive())
        m_window.start();
}

} // namespace zenk

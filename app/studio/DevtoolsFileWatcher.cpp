/*
 * Turns inotify events under one root into a debounced callback. start() opens the descriptor and
 * watches the root and the folders below it that are not ignored; a socket notifier then drives
 * readEvents(), which maps watch descriptors back to paths through m_folders and queues events.
 * The first queued event arms a single-shot timer, and deliver() takes the whole batch and calls
 * back if something in it is relevant. m_fd doubles as the running flag and is negative while
 * idle.
 */
#include "studio/DevtoolsFileWatcher.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zenk {

QString resolvedRealPath(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    char buffer[PATH_MAX + 1] = {};
    if (!::realpath(encoded.constData(), buffer)) return path;
    return QString::fromUtf8(buffer);
}

namespace {

// What a folder reports: its entries created, deleted, moved, written or touched, and
// the folder itself going away. Links are never followed below the root.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

} // namespace

DevtoolsFileWatcher::DevtoolsFileWatcher(QString root, QSet<QString> ignoredComponents, std::function<void()> onChange,
                                         QObject* parent)
    : QObject(parent), m_root(std::move(root)), m_ignored(std::move(ignoredComponents)), m_onChange(std::move(onChange))
{
    m_batch.setSingleShot(true);
    connect(&m_batch, &QTimer::timeout, this, &DevtoolsFileWatcher::deliver);
}

DevtoolsFileWatcher::~DevtoolsFileWatcher()
{
    stop();
}

bool DevtoolsFileWatcher::isRelevantPath(const QString& root, const QString& path, const QSet<QString>& ignored)
{
    QString p = path;
    if (p.endsWith(u'/')) p.chop(1);
    if (p == root) return true;
    // The slash keeps siblings out: with root /srv/app, /srv/app2/x is not below it. With "vendor"
    // ignored, /srv/app/vendor/x is rejected and /srv/app/src passes; components of the root
    // itself are not tested.
    const QString prefix = root + u'/';
    if (!p.startsWith(prefix)) return false;
    const QStringList components = p.mid(prefix.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString& component : components)
        if (ignored.contains(component)) return false;
    return true;
}

bool DevtoolsFileWatcher::isRelevantBatch(const QString& root, const QList<Event>& events, const QSet<QString>& ignored)
{
    for (const Event& event : events)
        if (event.mustRescan || isRelevantPath(root, event.path, ignored)) return true;
    return false;
}

void DevtoolsFileWatcher::start()
{
    if (m_fd >= 0) return;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    m_fd = fd;
    // The root alone may be a symbolic link, so the no-follow flag is lifted for it.
    const int rootWatch = inotify_add_watch(m_fd, QFile::encodeName(m_root).constData(), kFolderMask & ~IN_DONT_FOLLOW);
    if (rootWatch < 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_folders.insert(rootWatch, m_root);
    const QStringList children = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : children)
        if (!m_ignored.contains(name)) addTree(m_root + u'/' + name);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DevtoolsFileWatcher::readEvents);
}

void DevtoolsFileWatcher::stop()
{
    m_batch.stop();
    m_pending.clear();
    // The notifier goes before the descriptor is closed; otherwise the event loop would go on
    // polling a closed number that the system may hand out again.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_folders.clear();
}

void DevtoolsFileWatcher::addTree(const QString& folder)
{
    QStringList stack{folder};
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        // An unchanged count also covers a folder already watched: inotify returns the same
        // descriptor for it, so its subtree is not walked again.
        const int before = int(m_folders.size());
        addFolder(current);
        if (int(m_folders.size()) == before) continue;   // not watchable (gone, a link, no room)
        const QStringList children = QDir(current).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& name : children)
            if (!m_ignored.contains(name)) stack.append(current + u'/' + name);
    }
}

void DevtoolsFileWatcher::addFolder(const QString& folder)
{
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kFolderMask);
    if (wd >= 0) m_folders.insert(wd, folder);
}

void DevtoolsFileWatcher::readEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor is non-blocking, so the loop drains it until read() reports that nothing
        // is left.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Records vary in length: a header plus len bytes of padded name. The offset moves on
            // before any branch, so each continue below lands on the next record.
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_pending.append({m_root, true});
                continue;
            }
            const auto it = m_folders.constFind(event->wd);
            if (it == m_folders.constEnd()) continue;
            const QString folder = it.value();
            // The kernel has dropped this watch, so its entry must go too.
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Below the root the parent reports the same change; the root itself
                // gone or moved is a change of everything.
                if (folder == m_root) m_pending.append({m_root, true});
                continue;
            }
            const QString name = event->len ? QString::fromUtf8(event->name) : QString();
            // A new folder is watched at once. Files written into it before the watch existed
            // raise no event of their own, but the creation is queued below as a change of the
            // parent.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && !name.isEmpty()
                && !m_ignored.contains(name))
                addTree(folder + u'/' + name);
            m_pending.append({folder, false});
        }
    }
    // A running timer is not restarted, so a steady stream of writes cannot postpone delivery.
    // With 500 ms, events at 0, 200 and 400 ms make one batch at 500, and one at 600 starts the
    // next.
    if (!m_pending.isEmpty() && !m_batch.isActive()) m_batch.start(m_latencyMs);
}

void DevtoolsFileWatcher::deliver()
{
    // The batch is taken out before the callback runs, so later events start a new one.
    const QList<Event> batch = std::exchange(m_pending, {});
    if (m_fd < 0 || !isRelevantBatch(m_root, batch, m_ignored)) return;
    if (m_onChange) m_onChange();
}

} // namespace zenk

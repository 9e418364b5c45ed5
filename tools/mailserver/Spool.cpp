#include "Spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <zlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zenk::mailserver {

namespace {

bool writeAllAt(int fd, const QByteArray& bytes, qint64 offset)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, size_t(left), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
        offset += n;
    }
    return true;
}

// fdatasync (or fsync for a whole new file), counted.
int syncFile(int fd, std::atomic<qint64>& syncs, bool metadataToo = false)
{
    ++syncs;
    return metadataToo ? ::fsync(fd) : ::fdatasync(fd);
}

bool syncFolder(const QString& folder, std::atomic<qint64>& syncs)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncFile(fd, syncs, true) == 0;
    ::close(fd);
    return ok;
}

quint32 checksumOf(const QByteArray& bytes)
{
    return quint32(::crc32_z(::crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Spool::Spool(QString folder) : m_folder(std::move(folder))
{
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    removeLeftovers(startedAt);
    scan();
}

Spool::~Spool()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_readyChanged.notify_all();
    }
    if (m_readier.joinable()) m_readier.join();
    // Never used: it holds no message.
    if (m_readied.fd >= 0) {
        ::close(m_readied.fd);
        ::unlink(QFile::encodeName(temporaryPathOf(m_readied.id)).constData());
    }
    if (m_logFd >= 0) ::close(m_logFd);
}

QString Spool::newId()
{
    static std::atomic<quint32> counter{0};
    const quint64 ms = quint64(QDateTime::currentMSecsSinceEpoch());
    return QStringLiteral("%1%2%3")
        .arg(ms, 12, 16, QLatin1Char('0'))
        .arg(counter.fetch_add(1) & 0xffff, 4, 16, QLatin1Char('0'))
        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

bool Spool::isValidId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(id).hasMatch();
}

QString Spool::temporaryPathOf(const QString& logId) const
{
    return m_folder + u'/' + logId + QStringLiteral(".tmp");
}

QString Spool::pathOf(const QString& logId) const
{
    return m_folder + u'/' + logId + QStringLiteral(".eml");
}

QByteArray Spool::record(const ReceivedMessage& message)
{
    const QJsonObject meta{{QStringLiteral("id"), message.id},
                           {QStringLiteral("received"), QString::number(message.received.toMSecsSinceEpoch())},
                           {QStringLiteral("mailbox"), message.mailbox},
                           {QStringLiteral("from"), message.mailFrom},
                           {QStringLiteral("to"), QJsonArray::fromStringList(message.rcptTo)},
                           {QStringLiteral("size"), QString::number(message.raw.size())},
                           {QStringLiteral("crc"), QString::number(checksumOf(message.raw), 16)}};
    return QJsonDocument(meta).toJson(QJsonDocument::Compact) + '\n' + message.raw;
}

std::expected<QList<Spool::Record>, QString> Spool::parseRecords(const QByteArray& bytes)
{
    QList<Record> out;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', pos);
        if (newline < 0) break;
        const QJsonObject meta = QJsonDocument::fromJson(bytes.mid(pos, newline - pos)).object();
        Record r;
        ReceivedMessage& m = r.message;
        m.id = meta.value(QStringLiteral("id")).toString();
        if (!isValidId(m.id)) break;
        m.received = QDateTime::fromMSecsSinceEpoch(meta.value(QStringLiteral("received")).toString().toLongLong(), Qt::UTC);
        m.mailbox = meta.value(QStringLiteral("mailbox")).toString();
        m.mailFrom = meta.value(QStringLiteral("from")).toString();
        for (const QJsonValue& v : meta.value(QStringLiteral("to")).toArray()) m.rcptTo.append(v.toString());
        // A file of a single message, as earlier catchers wrote it, has no size: the
        // message is the rest of the file.
        const QJsonValue sizeValue = meta.value(QStringLiteral("size"));
        qsizetype size = bytes.size() - (newline + 1);
        if (!sizeValue.isUndefined()) {
            bool ok = false;
            size = qsizetype(sizeValue.toString().toLongLong(&ok));
            // Cut short: a group that was never acknowledged, ends the log.
            if (!ok || size < 0 || size > bytes.size() - (newline + 1)) break;
        }
        m.raw = bytes.mid(newline + 1, size);
        // Written over a readied log's zeros and cut short by a crash: never acknowledged.
        const QJsonValue crcValue = meta.value(QStringLiteral("crc"));
        if (!crcValue.isUndefined()) {
            bool ok = false;
            const quint32 crc = crcValue.toString().toUInt(&ok, 16);
            if (!ok || crc != checksumOf(m.raw)) break;
        }
        r.offset = pos;
        r.length = newline + 1 + size - pos;
        pos = newline + 1 + size;
        out.append(std::move(r));
    }
    if (out.isEmpty()) return std::unexpected(QStringLiteral("the spool file holds no readable message"));
    return out;
}

void Spool::scan()
{
    std::lock_guard lock(m_lock);
    for (const QString& name : QDir(m_folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        const QString logId = name.chopped(4);
        if (!isValidId(logId)) continue;
        QFile file(pathOf(logId));
        const auto records = file.open(QIODevice::ReadOnly) ? parseRecords(file.readAll())
                                                            : std::unexpected(file.errorString());
        if (!records) {
            // Listed under its own name: loading it fails, and the delivery sets it aside.
            if (!m_placeOf.contains(logId)) {
                m_placeOf.insert(logId, {logId, 0, -1});
                m_left[logId] += 1;
            }
            continue;
        }
        for (const Record& r : *records) {
            if (m_placeOf.contains(r.message.id)) continue;
            m_placeOf.insert(r.message.id, {logId, r.offset, r.length});
            m_left[logId] += 1;
        }
    }
}

std::expected<void, QString> Spool::keep(const ReceivedMessage& message)
{
    if (!isValidId(message.id)) return std::unexpected(QStringLiteral("invalid id"));
    Waiter self;
    self.message = &message;
    std::unique_lock lock(m_lock);
    m_waiting.push_back(&self);
    m_arrived.notify_all();
    while (!self.done) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // This thread writes everything that waits, its own message among it. The
        // messages of the other busy senders are usually a moment away: waiting that
        // moment for them saves their own sync.
        m_writing = true;
        if (m_busySenders) {
            // The wait is not cut to how long a sync takes: where syncs are quick the
            // senders just acknowledged are still a few replies from their next message,
            // and a group that left without them would make every group half as large,
            // at twice the syncs. A sender later than gatherLimit goes in the next group.
            const auto deadline = std::chrono::steady_clock::now() + gatherLimit;
            while (m_waiting.size() < size_t(std::max(1, m_busySenders()))
                   && m_arrived.wait_until(lock, deadline) != std::cv_status::timeout) {
            }
        }
        std::vector<Waiter*> group;
        group.swap(m_waiting);
        writeGroup(group, lock);
        m_written.notify_all();
    }
    if (!self.error.isEmpty()) return std::unexpected(self.error);
    return {};
}

void Spool::setBusySenders(std::function<int()> count)
{
    std::lock_guard lock(m_lock);
    m_busySenders = std::move(count);
}

void Spool::writeGroup(std::vector<Waiter*>& group, std::unique_lock<std::mutex>& lock)
{
    // The writer alone changes the current log while m_writing holds; the records are
    // made without the lock.
    lock.unlock();
    QByteArray bytes;
    std::vector<qint64> lengths;
    for (const Waiter* w : group) {
        const QByteArray r = record(*w->message);
        lengths.push_back(r.size());
        bytes += r;
    }
    lock.lock();

    // Where the group goes: over the zeros left in the current log; else into a readied
    // log; else appended to the current log; else into a new log of its own.
    enum class Into { zeros, readied, append, created } into;
    int fd = m_logFd;
    QString log = m_log;
    qint64 start = m_logSize;
    QString readiedPath;
    if (fd >= 0 && start + bytes.size() <= m_logZeros) {
        into = Into::zeros;
    } else if (m_readied.fd >= 0) {
        into = Into::readied;
        if (m_logFd >= 0) {
            const QString previous = m_log;
            closeLogLocked();
            // Its messages may all have gone meanwhile.
            if (m_left.value(previous) == 0) {
                m_left.remove(previous);
                ::unlink(QFile::encodeName(pathOf(previous)).constData());
            }
        }
        fd = m_readied.fd;
        readiedPath = temporaryPathOf(m_readied.id);
        log = group.front()->message->id;
        start = 0;
        m_readied = {};
    } else if (fd >= 0) {
        into = Into::append;
    } else {
        into = Into::created;
        log = group.front()->message->id;
        start = 0;
    }
    if (into != Into::zeros) wantReadiedLocked();
    lock.unlock();

    QString error;
    bool made = false;   // a file that goes again when the group fails
    if (into == Into::created) {
        fd = ::open(QFile::encodeName(pathOf(log)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) error = errorText(errno);
        made = fd >= 0;
    }
    QString madePath = into == Into::readied ? readiedPath : pathOf(log);
    made = made || into == Into::readied;
    if (error.isEmpty()) {
        if (!writeAllAt(fd, bytes, start) || syncFile(fd, m_syncs) != 0) {
            error = errorText(errno);
        } else if (into == Into::readied) {
            // Found again after a crash only under its log name, once that is durable.
            if (::rename(QFile::encodeName(readiedPath).constData(), QFile::encodeName(pathOf(log)).constData()) != 0)
                error = errorText(errno);
            else if (madePath = pathOf(log); !syncFolder(m_folder, m_syncs))
                error = QStringLiteral("cannot sync the spool folder");
        } else if (into == Into::created && !syncFolder(m_folder, m_syncs)) {
            // A new log is found again after a crash only once its name is durable.
            error = QStringLiteral("cannot sync the spool folder");
        }
    }

    lock.lock();
    m_writing = false;
    if (error.isEmpty()) {
        if (into == Into::readied) m_logZeros = readiedSize;
        else if (into == Into::created) m_logZeros = 0;
        m_logFd = fd;
        m_log = log;
        m_logSize = start + bytes.size();
        qint64 offset = start;
        for (size_t i = 0; i < group.size(); ++i) {
            const ReceivedMessage& message = *group[i]->message;
            m_placeOf.insert(message.id, {log, offset, lengths[i]});
            offset += lengths[i];
            // The delivery converts it in a moment: it need not read it back.
            if (m_freshBytes + message.raw.size() <= freshLimit) {
                m_fresh.insert(message.id, message);
                m_freshBytes += message.raw.size();
            }
        }
        m_left[log] += int(group.size());
        m_kept += qint64(group.size());
        ++m_groups;
        // Long enough: the next group starts a new log, and this one goes with its mails.
        if (m_logSize > logLimit) closeLogLocked();
    } else if (fd >= 0) {
        // Not acknowledged: the clients send these messages again. The log may end in
        // a part of them, so nothing more goes after it.
        if (made) {
            ::close(fd);
            ::unlink(QFile::encodeName(madePath).constData());
        } else {
            if (::ftruncate(fd, off_t(start)) == 0) syncFile(fd, m_syncs);
            closeLogLocked();
            if (m_left.value(log) == 0) {
                m_left.remove(log);
                ::unlink(QFile::encodeName(pathOf(log)).constData());
            }
        }
    }
    for (Waiter* w : group) {
        w->error = error;
        w->done = true;
    }
}

Spool::Counts Spool::counts() const
{
    std::lock_guard lock(m_lock);
    return {m_kept, m_groups, m_syncs.load()};
}

void Spool::setReadyAhead(bool on)
{
    std::lock_guard lock(m_lock);
    m_readyAhead = on;
}

bool Spool::waitForReadiedLog()
{
    std::unique_lock lock(m_lock);
    if (!m_readyAhead) return false;
    wantReadiedLocked();
    m_readyChanged.wait(lock, [this] { return m_readied.fd >= 0 || m_readyFailed; });
    return m_readied.fd >= 0;
}

void Spool::wantReadiedLocked()
{
    if (!m_readyAhead || m_readied.fd >= 0 || m_readying || m_stopping) return;
    m_readyWanted = true;
    m_readyFailed = false;
    if (!m_readier.joinable()) m_readier = std::thread([this] { readyLogs(); });
    m_readyChanged.notify_all();
}

int Spool::makeReadiedLog(const QString& id) const
{
    const QByteArray path = QFile::encodeName(temporaryPathOf(id));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Written zeros, not a reservation: a reserved block still changes the file's map,
    // and so the journal, when first written.
    const QByteArray zeros(256 * 1024, '\0');
    bool ok = true;
    for (qint64 at = 0; ok && at < readiedSize; at += zeros.size()) ok = writeAllAt(fd, zeros, at);
    if (ok && syncFile(fd, m_syncs, true) == 0) return fd;
    ::close(fd);
    ::unlink(path.constData());
    return -1;
}

void Spool::readyLogs()
{
    std::unique_lock lock(m_lock);
    while (true) {
        m_readyChanged.wait(lock, [this] { return m_stopping || m_readyWanted; });
        if (m_stopping) return;
        m_readyWanted = false;
        m_readying = true;
        const QString id = newId();
        lock.unlock();
        const int fd = makeReadiedLog(id);
        lock.lock();
        m_readying = false;
        if (fd < 0) {
            m_readyFailed = true;
        } else if (m_stopping || m_readied.fd >= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(temporaryPathOf(id)).constData());
        } else {
            m_readied = {fd, id};
        }
        m_readyChanged.notify_all();
    }
}

void Spool::closeLogLocked()
{
    if (m_logFd >= 0) ::close(m_logFd);
    m_logFd = -1;
    m_log.clear();
    m_logSize = 0;
    m_logZeros = 0;
}

std::expected<ReceivedMessage, QString> Spool::load(const QString& id)
{
    if (!isValidId(id)) return std::unexpected(QStringLiteral("invalid id"));
    Place place;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_placeOf.constFind(id);
        if (it == m_placeOf.constEnd()) return std::unexpected(QStringLiteral("no kept message has this id"));
        place = *it;
        if (auto fresh = m_fresh.find(id); fresh != m_fresh.end()) {
            ReceivedMessage message = std::move(*fresh);
            m_freshBytes -= message.raw.size();
            m_fresh.erase(fresh);
            return message;
        }
    }
    QFile file(pathOf(place.log));
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    QByteArray bytes;
    if (place.length < 0) {
        bytes = file.readAll();
    } else {
        if (!file.seek(place.offset)) return std::unexpected(file.errorString());
        bytes = file.read(place.length);
    }
    const auto records = parseRecords(bytes);
    if (!records) return std::unexpected(records.error());
    if (records->first().message.id != id) return std::unexpected(QStringLiteral("the spool file holds another message there"));
    return records->first().message;
}

QStringList Spool::pending() const
{
    std::lock_guard lock(m_lock);
    QStringList ids = m_placeOf.keys();
    ids.sort();
    return ids;
}

void Spool::forgetLocked(const QString& id)
{
    const auto it = m_placeOf.constFind(id);
    if (it == m_placeOf.constEnd()) return;
    const QString log = it->log;
    m_placeOf.erase(it);
    if (auto fresh = m_fresh.find(id); fresh != m_fresh.end()) {
        m_freshBytes -= fresh->raw.size();
        m_fresh.erase(fresh);
    }
    if (--m_left[log] > 0) return;
    if (log == m_log) {
        // A group being appended is counted once written; the writer closes the log
        // if that fails.
        if (m_writing) return;
        closeLogLocked();
    }
    m_left.remove(log);
    ::unlink(QFile::encodeName(pathOf(log)).constData());
}

void Spool::remove(const QString& id)
{
    if (!isValidId(id)) return;
    std::lock_guard lock(m_lock);
    forgetLocked(id);
}

void Spool::reject(const QString& id, const QString& reason)
{
    if (!isValidId(id)) return;
    const QString folder = m_folder + QStringLiteral("/rejected");
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFileInfo(folder).isDir()) QDir().mkdir(folder, ownerOnly | QFileDevice::ExeOwner);
    const QString target = folder + u'/' + id + QStringLiteral(".eml");
    std::lock_guard lock(m_lock);
    const auto it = m_placeOf.constFind(id);
    if (it == m_placeOf.constEnd()) return;
    if (it->length < 0) {
        // Unreadable: the file goes aside as it is.
        QFile::rename(pathOf(it->log), target);
    } else {
        // The message alone: the others of its log are still to deliver.
        QFile log(pathOf(it->log));
        QFile copy(target);
        if (log.open(QIODevice::ReadOnly) && log.seek(it->offset)
            && copy.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
            copy.write(log.read(it->length));
    }
    QFile note(folder + u'/' + id + QStringLiteral(".txt"));
    if (note.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) note.write(reason.toUtf8() + '\n');
    forgetLocked(id);
}

int Spool::removeLeftovers(const QDateTime& startedAt)
{
    int removed = 0;
    const QFileInfoList entries = QDir(m_folder).entryInfoList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString id = entry.fileName().chopped(4);
        // Only this spool's own names, and only what was there before this catcher
        // started: another catcher's message in the making is never touched.
        if (!isValidId(id) || entry.isSymLink() || entry.lastModified() >= startedAt)
            continue;
        if (QFile::remove(temporaryPathOf(id)))
            ++removed;
    }
    return removed;
}

} // namespace zenk::mailserver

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
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zenk::mailserver {

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

Spool::Spool(QString folder) : m_folder(std::move(folder))
{
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    removeLeftovers(startedAt);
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

QString Spool::temporaryPathOf(const QString& id) const
{
    return m_folder + u'/' + id + QStringLiteral(".tmp");
}

QString Spool::pathOf(const QString& id) const
{
    return m_folder + u'/' + id + QStringLiteral(".eml");
}

std::expected<void, QString> Spool::keep(const ReceivedMessage& message)
{
    if (!isValidId(message.id)) return std::unexpected(QStringLiteral("invalid id"));
    const QJsonObject meta{{QStringLiteral("id"), message.id},
                           {QStringLiteral("received"), QString::number(message.received.toMSecsSinceEpoch())},
                           {QStringLiteral("mailbox"), message.mailbox},
                           {QStringLiteral("from"), message.mailFrom},
                           {QStringLiteral("to"), QJsonArray::fromStringList(message.rcptTo)}};
    const QByteArray bytes = QJsonDocument(meta).toJson(QJsonDocument::Compact) + '\n' + message.raw;
    const QString temp = temporaryPathOf(message.id);
    const QByteArray tempName = QFile::encodeName(temp);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tempName.constData());
        return std::unexpected(QString::fromLocal8Bit(std::strerror(savedErrno)));
    }
    if (::rename(tempName.constData(), QFile::encodeName(pathOf(message.id)).constData()) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(tempName.constData());
        return std::unexpected(error);
    }
    if (!syncFolderShared()) return std::unexpected(QStringLiteral("cannot sync the spool folder"));
    return {};
}

bool Spool::syncFolderShared()
{
    std::unique_lock lock(m_syncLock);
    const quint64 ticket = ++m_syncRequested;
    while (m_syncCompleted < ticket) {
        if (m_syncing) {
            m_synced.wait(lock);
            continue;
        }
        // This sync covers every rename that asked before it starts.
        m_syncing = true;
        const quint64 covers = m_syncRequested;
        lock.unlock();
        const bool ok = syncFolder(m_folder);
        lock.lock();
        m_syncing = false;
        if (ok) m_syncCompleted = covers;
        m_synced.notify_all();
        if (!ok) return false;
    }
    return true;
}

std::expected<ReceivedMessage, QString> Spool::load(const QString& id) const
{
    if (!isValidId(id)) return std::unexpected(QStringLiteral("invalid id"));
    QFile file(pathOf(id));
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    const QByteArray bytes = file.readAll();
    const qsizetype newline = bytes.indexOf('\n');
    if (newline < 0) return std::unexpected(QStringLiteral("the spool file has no header line"));
    const QJsonObject meta = QJsonDocument::fromJson(bytes.left(newline)).object();
    if (meta.value(QStringLiteral("id")).toString() != id) return std::unexpected(QStringLiteral("the spool file names another id"));
    ReceivedMessage m;
    m.id = id;
    m.received = QDateTime::fromMSecsSinceEpoch(meta.value(QStringLiteral("received")).toString().toLongLong(), Qt::UTC);
    m.mailbox = meta.value(QStringLiteral("mailbox")).toString();
    m.mailFrom = meta.value(QStringLiteral("from")).toString();
    for (const QJsonValue& v : meta.value(QStringLiteral("to")).toArray()) m.rcptTo.append(v.toString());
    m.raw = bytes.mid(newline + 1);
    return m;
}

QStringList Spool::pending() const
{
    QStringList ids;
    for (const QString& name : QDir(m_folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        const QString id = name.chopped(4);
        if (isValidId(id)) ids.append(id);
    }
    return ids;
}

void Spool::remove(const QString& id)
{
    if (!isValidId(id)) return;
    QFile::remove(pathOf(id));
}

void Spool::reject(const QString& id, const QString& reason)
{
    if (!isValidId(id)) return;
    const QString folder = m_folder + QStringLiteral("/rejected");
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFileInfo(folder).isDir()) QDir().mkdir(folder, ownerOnly | QFileDevice::ExeOwner);
    QFile::rename(pathOf(id), folder + u'/' + id + QStringLiteral(".eml"));
    QFile note(folder + u'/' + id + QStringLiteral(".txt"));
    if (note.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) note.write(reason.toUtf8() + '\n');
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

#include "TestDescriptors.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace zenk::test {

namespace {

// The link's own text ("socket:[1234]" stays as it is; QFile would make it a path).
QString linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QString::fromLocal8Bit(buffer, n) : QString();
}

// The numbers printed by the listing script in ascending order; none when the text
// holds anything but numbers (so a broken listing never passes for "0 1 2").
std::optional<QList<int>> parseDescriptorList(const QByteArray& text)
{
    QList<int> numbers;
    for (const QByteArray& word : text.simplified().split(' ')) {
        bool ok = false;
        const int fd = word.toInt(&ok);
        if (!ok || fd < 0)
            return std::nullopt;
        numbers.append(fd);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace

QString listDescriptorsScript()
{
    // The glob's folder descriptor is closed again once the list is made, so the test
    // for existence leaves it out; every descriptor the shell really holds stays.
    return QStringLiteral("for f in /proc/self/fd/*; do [ -e \"$f\" ] && printf '%s ' \"${f##*/}\"; done; true");
}

bool listsOnlyStandardStreams(const QByteArray& listing, const InheritableDescriptor& careless, QString* why)
{
    const auto fds = parseDescriptorList(listing);
    if (fds && *fds == QList<int>({0, 1, 2}))
        return true;
    *why = QStringLiteral("the child holds \"%1\" (the parent's %2 is %3)")
               .arg(QString::fromLatin1(listing).trimmed())
               .arg(careless.fd())
               .arg(describeDescriptor(careless.fd()));
    return false;
}

QString describeDescriptor(int fd)
{
    return linkText(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

QList<int> tcpPortDescriptors(quint16 port, qint64 pid, bool listeningOnly)
{
    // Lines of /proc/net/tcp{,6}: "sl local_address rem_address st ... uid timeout inode";
    // an address ends in ":PORT" (hex), state 0A is LISTEN.
    QSet<QByteArray> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 10)
                continue;
            bool ok = false;
            const uint localPort = fields.at(1).mid(fields.at(1).lastIndexOf(':') + 1).toUInt(&ok, 16);
            if (!ok || localPort != port || (listeningOnly && fields.at(3) != "0A"))
                continue;
            inodes.insert(fields.at(9));
        }
    }
    const QString folder = pid > 0 ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd");
    QList<int> found;
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = linkText(folder + u'/' + entry);
        const QString prefix = QStringLiteral("socket:[");
        if (target.startsWith(prefix) && inodes.contains(target.mid(prefix.size()).chopped(1).toLatin1()))
            found.append(entry.toInt());
    }
    std::sort(found.begin(), found.end());
    return found;
}

InheritableDescriptor::InheritableDescriptor(int fd)
{
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened < 0)
        return;
    if (opened == fd) {
        m_fd = fd;
        return;
    }
    if (::dup2(opened, fd) == fd)
        m_fd = fd;
    ::close(opened);
}

InheritableDescriptor::~InheritableDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InheritableDescriptor::isInheritable() const
{
    const int flags = m_fd >= 0 ? ::fcntl(m_fd, F_GETFD) : -1;
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

} // namespace zenk::test

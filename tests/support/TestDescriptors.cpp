#include "TestDescriptors.h"

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace zenk::test {

QString listDescriptorsScript()
{
    // The glob's folder descriptor is closed again once the list is made, so the test
    // for existence leaves it out; every descriptor the shell really holds stays.
    return QStringLiteral("for f in /proc/self/fd/*; do [ -e \"$f\" ] && printf '%s ' \"${f##*/}\"; done; true");
}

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

QString describeDescriptor(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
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

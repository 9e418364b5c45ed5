#include "platform/ChildDescriptors.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zenk {

void markCloseOnExecFrom(int lowest) noexcept
{
    if (::syscall(SYS_close_range, unsigned(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel before 5.11: each descriptor below the limit in turn.
    rlimit limit{};
    int highest = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        highest = int(limit.rlim_cur);
    for (int fd = lowest; fd < highest; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void isolateChild(QProcess& process)
{
    // Marked, not closed: QProcess reports a failed exec through a close-on-exec pipe of
    // its own, which must stay open until the exec.
    process.setChildProcessModifier([] {
        ::setsid();
        markCloseOnExecFrom(STDERR_FILENO + 1);
    });
}

} // namespace zenk

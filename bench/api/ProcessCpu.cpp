/*
 * Reads CPU time from /proc and getrusage so that a benchmark can take a figure before and after a
 * load and subtract. Child processes are found by scanning every numeric folder in /proc and
 * comparing the parent field, so each call sees the children of that moment. A process that ends
 * during the scan gives empty text and drops out or adds 0.
 */
#include "ProcessCpu.h"

#include <QDir>
#include <QStringList>

#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zenk::bench {

std::string readProcFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // A failed read discards what came before it, so callers get a whole file or nothing.
            if (n < 0)
                text.clear();
            break;
        }
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

std::vector<ChildStat> childStats(qint64 parent)
{
    std::vector<ChildStat> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const std::string text = readProcFile("/proc/" + entry.toStdString() + "/stat");
        // The command may hold spaces and parentheses: the fields start after the last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::vector<std::string> fields;
        // Skips the parenthesis and the space after it. For "42 (a b) S 7 1" the fields are S, 7,
        // 1, so the parent is fields[1].
        size_t at = close + 2;
        while (at < text.size() && fields.size() < 15) {
            const size_t space = text.find(' ', at);
            fields.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos)
                break;
            at = space + 1;
        }
        if (fields.size() >= 2 && std::atoll(fields[1].c_str()) == parent)
            children.push_back({pid, std::move(fields)});
    }
    return children;
}

double schedNanoseconds(qint64 pid)
{
    // Takes the leading number of the file; empty text converts to 0.
    return std::atof(readProcFile("/proc/" + std::to_string(pid) + "/schedstat").c_str());
}

double childrenSchedNanoseconds(qint64 parent)
{
    double total = 0;
    for (const ChildStat& child : childStats(parent))
        total += schedNanoseconds(child.pid);
    return total;
}

double selfCpuNanoseconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds both become nanoseconds: 2 s and 500 us give 2,000,500,000.
    const auto ns = [](const timeval& t) { return double(t.tv_sec) * 1e9 + double(t.tv_usec) * 1e3; };
    return ns(u.ru_utime) + ns(u.ru_stime);
}

} // namespace zenk::bench

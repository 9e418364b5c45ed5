#include "platform/CrashReport.h"
#include "platform/Log.h"
#include "platform/LogRecent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <elfutils/libdwfl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace zenk::crash {

namespace {

// The handler runs in a process that may have damaged its heap: everything it needs is
// prepared here at install time, in static storage, and it calls only system calls.
constexpr size_t kPathSize = 4096;
char g_folder[kPathSize];
char g_reporter[kPathSize];
char g_version[128];
constexpr const char* kMarkerName = ".unannounced-crash";
constexpr const char* kReportPrefix = "Zenk_Crash_";
// How long the crashed process waits for its reporter before it ends without the stacks.
constexpr int kReporterSeconds = 30;

std::atomic<pid_t> g_crashingThread{0};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// --- formatting without the C library's locale-aware and allocating functions ---

template <size_t Capacity = kPathSize + 512>
class Text {
public:
    void add(const char* text)
    {
        while (*text && m_size + 1 < sizeof m_bytes)
            m_bytes[m_size++] = *text++;
        m_bytes[m_size] = 0;
    }
    void addNumber(unsigned long long value, unsigned base = 10, int width = 0)
    {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value > 0 && count < 32);
        while (count < width && count < 32)
            digits[count++] = '0';
        char reversed[33];
        for (int i = 0; i < count; ++i)
            reversed[i] = digits[count - 1 - i];
        reversed[count] = 0;
        add(reversed);
    }
    const char* data() const { return m_bytes; }
    size_t size() const { return m_size; }

private:
    char m_bytes[Capacity] = {};
    size_t m_size = 0;
};

void writeAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

template <size_t Capacity>
void writeText(int fd, const Text<Capacity>& text)
{
    writeAll(fd, text.data(), text.size());
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

// The calendar date of a count of days since 1970-01-01 (proleptic Gregorian), the way
// the C library would give it, without its time-zone lock.
void civilDate(long long days, long long& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = (long long)yearOfEra + era * 400 + (month <= 2);
}

// "2026-12-17" + separator + "20-06-05" (or "20:06:05" when `clock` is true).
template <size_t Capacity>
void addTime(Text<Capacity>& text, time_t seconds, const char* between, bool clock)
{
    long long year = 0;
    unsigned month = 0, day = 0;
    const long long days = seconds / 86400;
    const long long inDay = seconds % 86400;
    civilDate(days, year, month, day);
    text.addNumber((unsigned long long)year, 10, 4);
    text.add("-");
    text.addNumber(month, 10, 2);
    text.add("-");
    text.addNumber(day, 10, 2);
    text.add(between);
    text.addNumber((unsigned long long)(inDay / 3600), 10, 2);
    text.add(clock ? ":" : "-");
    text.addNumber((unsigned long long)(inDay / 60 % 60), 10, 2);
    text.add(clock ? ":" : "-");
    text.addNumber((unsigned long long)(inDay % 60), 10, 2);
}

pid_t currentThread() { return pid_t(::syscall(SYS_gettid)); }

void endOnSignal(int signal)
{
    // The default action, delivered as soon as the handler returns (the signal is blocked
    // while it runs): the process ends as it would have without a handler.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), currentThread(), signal);
}

// Starts the reporter on this process and waits for it, within kReporterSeconds.
void runReporter(int reportFd, pid_t crashedThread)
{
    Text<32> pid, tid, fd;
    pid.addNumber((unsigned long long)::getpid());
    tid.addNumber((unsigned long long)crashedThread);
    fd.addNumber((unsigned long long)reportFd);
    char option[] = "--crash-report";
    char* arguments[] = {g_reporter, option, const_cast<char*>(pid.data()), const_cast<char*>(tid.data()),
                         const_cast<char*>(fd.data()), nullptr};
    // Where the system restricts ptrace to a process's ancestors, this process lets its
    // reporter (a child) attach.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // vfork: no copy of a heap that may be damaged, no fork handlers; the child only execs.
    const pid_t child = ::vfork();
    if (child == 0) {
        // The report reaches the reporter alone: the child's descriptor table is its own,
        // so the crashed process keeps the descriptor close-on-exec for every other child
        // its threads may start meanwhile.
        ::fcntl(reportFd, F_SETFD, 0);
        ::execve(g_reporter, arguments, environ);
        ::_exit(127);
    }
    if (child < 0)
        return;
    for (int waited = 0; waited < kReporterSeconds * 20; ++waited) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        const timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const pid_t self = currentThread();
    pid_t none = 0;
    if (!g_crashingThread.compare_exchange_strong(none, self)) {
        // The handler faulted itself: end now. Another thread that crashes meanwhile waits
        // for the first report to end the process.
        if (none == self) {
            endOnSignal(signal);
            return;
        }
        for (;;)
            ::pause();
    }

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Text<> path;
    path.add(g_folder);
    path.add("/");
    path.add(kReportPrefix);
    addTime(path, now.tv_sec, "_", false);
    path.add("_");
    path.addNumber((unsigned long long)::getpid());
    path.add(".log");
    const int fd = ::open(path.data(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd >= 0) {
        Text<1024> head;
        head.add("Zenk ");
        head.add(g_version);
        head.add(" ended on signal ");
        head.addNumber((unsigned long long)signal);
        head.add(" (");
        head.add(signalName(signal));
        head.add(")\nTime: ");
        addTime(head, now.tv_sec, " ", true);
        head.add(" UTC\nProcess: ");
        head.addNumber((unsigned long long)::getpid());
        head.add(", thread ");
        head.addNumber((unsigned long long)self);
        if (info && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)) {
            head.add("\nFault address: 0x");
            head.addNumber((unsigned long long)(uintptr_t)info->si_addr, 16);
        }
        if (info) {
            head.add("\nSignal code: ");
            if (info->si_code < 0) {
                head.add("-");
                head.addNumber((unsigned long long)(-(long long)info->si_code));
            } else {
                head.addNumber((unsigned long long)info->si_code);
            }
        }
        head.add("\n\n");
        writeText(fd, head);
        runReporter(fd, self);
        Text<64> logHead;
        logHead.add("\nLast log lines:\n");
        writeText(fd, logHead);
        writeRecentLogLines(fd);
        ::fsync(fd);
        ::close(fd);

        // The next start tells the user once; a marker from an earlier crash that was
        // never told gives way to this one.
        Text<> marker;
        marker.add(g_folder);
        marker.add("/");
        marker.add(kMarkerName);
        ::unlink(marker.data());
        ::symlink(path.data(), marker.data());
    }

    Text<> line;
    line.add("Zenk ended on signal ");
    line.addNumber((unsigned long long)signal);
    line.add(" (");
    line.add(signalName(signal));
    line.add(fd >= 0 ? "); the crash report is at " : "); no crash report could be written to ");
    line.add(path.data());
    line.add("\n");
    writeText(STDERR_FILENO, line);

    endOnSignal(signal);
}

void copyInto(char* target, size_t size, const QByteArray& bytes)
{
    const size_t length = std::min(size - 1, size_t(bytes.size()));
    std::memcpy(target, bytes.constData(), length);
    target[length] = 0;
}

// --- the reporter ---

std::string demangled(const char* name)
{
    if (!name)
        return "??";
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::string text(readable);
        std::free(readable);
        return text;
    }
    return name;
}

std::string threadName(pid_t pid, pid_t tid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read)
        return {};
    std::string text(name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

struct Unwinding {
    Dwfl* dwfl = nullptr;
    pid_t crashed = 0;
    std::map<pid_t, std::string> threads;
};

struct Frame {
    std::string text;
    // The frame a signal interrupted (or a thread's innermost): its pc is exact.
    bool activation = false;
};

struct ThreadFrames {
    Dwfl* dwfl = nullptr;
    std::vector<Frame> frames;
};

std::string hex(Dwarf_Addr value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

int onFrame(Dwfl_Frame* frame, void* argument)
{
    auto* frames = static_cast<ThreadFrames*>(argument);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation))
        return DWARF_CB_ABORT;
    // A return address points after the call: the call's own line is one byte before it.
    const Dwarf_Addr lookup = activation ? pc : pc - 1;
    std::string line = hex(pc);
    Dwfl_Module* module = dwfl_addrmodule(frames->dwfl, lookup);
    if (module) {
        GElf_Off offset = 0;
        GElf_Sym symbol;
        const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
        line += " " + demangled(name);
        if (name)
            line += " + " + hex(offset + (activation ? 0 : 1));
        if (Dwfl_Line* source = dwfl_module_getsrc(module, lookup)) {
            int lineNumber = 0;
            if (const char* file = dwfl_lineinfo(source, nullptr, &lineNumber, nullptr, nullptr, nullptr))
                line += " (" + std::string(file) + ":" + std::to_string(lineNumber) + ")";
        }
        const char* moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (moduleName)
            line += " [" + std::string(QFileInfo(QString::fromLocal8Bit(moduleName)).fileName().toLocal8Bit().constData()) + "]";
    } else {
        line += " ??";
    }
    frames->frames.push_back({line, activation});
    // A stack whose unwinding went astray does not fill the report.
    return frames->frames.size() >= 256 ? DWARF_CB_ABORT : DWARF_CB_OK;
}

int onThread(Dwfl_Thread* thread, void* argument)
{
    auto* unwinding = static_cast<Unwinding*>(argument);
    const pid_t tid = dwfl_thread_tid(thread);
    ThreadFrames frames{unwinding->dwfl, {}};
    std::string text;
    if (dwfl_thread_getframes(thread, onFrame, &frames) != 0 && frames.frames.empty())
        text += "  (no frames: " + std::string(dwfl_errmsg(-1)) + ")\n";
    // The crashed thread's stack starts in the crash handler: the frames above the one
    // the signal interrupted (the handler's and the kernel's return trampoline) are left
    // out. That frame's pc is exact, as a thread's innermost one is.
    size_t first = 0;
    if (tid == unwinding->crashed) {
        for (size_t i = frames.frames.size(); i-- > 1;) {
            if (frames.frames[i].activation) {
                first = i;
                break;
            }
        }
    }
    for (size_t i = first; i < frames.frames.size(); ++i)
        text += "  #" + std::to_string(i - first) + "  " + frames.frames[i].text + "\n";
    unwinding->threads[tid] = text;
    return DWARF_CB_OK;
}

bool isNumber(const char* text)
{
    if (!text || !*text)
        return false;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

int writeStacks(pid_t pid, pid_t crashed, int fd)
{
    // Symbols come from this machine's files only: nothing is asked of a debuginfo server.
    ::unsetenv("DEBUGINFOD_URLS");
    const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    std::string out;
    int code = 0;
    if (!dwfl) {
        out = "The stacks could not be read: " + std::string(dwfl_errmsg(-1)) + "\n";
        code = 1;
    } else {
        dwfl_report_begin(dwfl);
        const int reported = dwfl_linux_proc_report(dwfl, pid);
        dwfl_report_end(dwfl, nullptr, nullptr);
        Unwinding unwinding{dwfl, crashed, {}};
        if (reported != 0 || dwfl_linux_proc_attach(dwfl, pid, false) != 0) {
            out = "The stacks could not be read: "
                  + std::string(reported > 0 ? std::strerror(reported) : dwfl_errmsg(-1)) + "\n";
            code = 1;
        } else {
            dwfl_getthreads(dwfl, onThread, &unwinding);
            out = "Threads: " + std::to_string(unwinding.threads.size()) + "\n\n";
            const auto describe = [&](pid_t tid, const std::string& frames) {
                std::string name = threadName(pid, tid);
                return "Thread " + std::to_string(tid) + " \"" + name + "\"" + (tid == crashed ? " (crashed)" : "")
                       + ":\n" + frames + "\n";
            };
            // The crashed thread first: that is the stack the reader came for.
            if (const auto it = unwinding.threads.find(crashed); it != unwinding.threads.end())
                out += describe(it->first, it->second);
            for (const auto& [tid, frames] : unwinding.threads) {
                if (tid != crashed)
                    out += describe(tid, frames);
            }
        }
        dwfl_end(dwfl);
    }
    writeAll(fd, out.data(), out.size());
    return code;
}

} // namespace

bool installHandler(const QString& folder, const QString& version, const QString& reporter)
{
    QDir().mkpath(folder);
    copyInto(g_folder, sizeof g_folder, QFile::encodeName(QDir::cleanPath(folder)));
    copyInto(g_version, sizeof g_version, version.toUtf8());
    // The binary that runs now, even when an update has replaced its file since.
    copyInto(g_reporter, sizeof g_reporter,
             reporter.isEmpty() ? QByteArray("/proc/self/exe") : QFile::encodeName(reporter));

    // A stack overflow leaves no stack to run the handler on: the thread that installs
    // (the main thread) gets one of its own.
    static char alternateStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    bool installed = true;
    for (const int signal : kFatalSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

QString reportNamePattern()
{
    return QString::fromLatin1(kReportPrefix) + QStringLiteral("*.log");
}

std::optional<int> runReporterIfAsked(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--crash-report") != 0)
        return std::nullopt;
    if (argc != 5 || !isNumber(argv[2]) || !isNumber(argv[3]) || !isNumber(argv[4])) {
        std::fprintf(stderr, "usage: %s --crash-report PID TID FD\n", argv[0]);
        return 2;
    }
    const pid_t pid = pid_t(std::atol(argv[2]));
    const pid_t crashed = pid_t(std::atol(argv[3]));
    const int fd = std::atoi(argv[4]);
    // Only the process that started this reporter from its crash handler is read.
    if (pid != ::getppid()) {
        std::fprintf(stderr, "%s: --crash-report reads only the process that started it\n", argv[0]);
        return 2;
    }
    if (::fcntl(fd, F_GETFD) < 0) {
        std::fprintf(stderr, "%s: --crash-report: descriptor %d is not open\n", argv[0], fd);
        return 2;
    }
    return writeStacks(pid, crashed, fd);
}

std::optional<QString> takeUnannouncedReport(const QString& folder)
{
    const QString marker = QDir::cleanPath(folder) + QLatin1Char('/') + QLatin1String(kMarkerName);
    const QString target = QFile::symLinkTarget(marker);
    if (!QFileInfo(marker).isSymLink())
        return std::nullopt;
    // Told once, whatever happens next: the marker goes before anything is said.
    if (!QFile::remove(marker))
        return std::nullopt;
    if (target.isEmpty() || !QFileInfo::exists(target))
        return std::nullopt;
    return target;
}

QString announcement(const QString& reportPath)
{
    return QStringLiteral("Zenk ended unexpectedly the last time it ran. The crash report is at %1").arg(reportPath);
}

} // namespace zenk::crash

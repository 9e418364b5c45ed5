#include "TestProcesses.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>

namespace zenk::test {

QList<ProcessInfo> processTable()
{
    QList<ProcessInfo> table;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !isAlive(pid))
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        table.append({pid, fields.value(1).toLongLong(), cmdline.readAll().replace('\0', ' '), fields.value(2).toLongLong()});
    }
    return table;
}

ProgramOutput runProgram(const QString& program, const QStringList& arguments, const QString& folder, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(timeoutMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

std::expected<QString, QString> otherUser()
{
    const QString name = qEnvironmentVariable("ZENK_OTHER_USER");
    if (name.isEmpty())
        return std::unexpected(QStringLiteral("ZENK_OTHER_USER names no second user (scripts/test makes zenkother)"));
    if (runProgram(QStringLiteral("id"), {QStringLiteral("-u"), name}).exitCode != 0)
        return std::unexpected(QStringLiteral("the second user %1 does not exist (scripts/test makes it)").arg(name));
    if (!canRunAsRoot())
        return std::unexpected(QStringLiteral("acting as %1 needs root or password-less sudo").arg(name));
    return name;
}

std::expected<ProgramOutput, QString> runAsOtherUser(const QString& program, const QStringList& arguments, int timeoutMs)
{
    const auto name = otherUser();
    if (!name)
        return std::unexpected(name.error());
    const QStringList command = rootCommand(QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), *name,
                                                        QStringLiteral("--"), program} + arguments);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.start(command.first(), command.mid(1));
    const bool ended = process.waitForStarted(10000)
                       && waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(2000);
    }
    return ProgramOutput{ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

bool startPythonAs(QProcess& process, const QString& user, const QString& script, const QStringList& arguments,
                   QString* error)
{
    QFile program(sourceDir() + QStringLiteral("/tests/support/") + script);
    if (!program.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(program.fileName(), program.errorString());
        return false;
    }
    process.setWorkingDirectory(QStringLiteral("/"));
    QStringList argv = rootCommand(QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--"),
                                               QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                                               QString::fromUtf8(program.readAll())}
                                   + arguments);
    process.start(argv.takeFirst(), argv);
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(process.program(), process.errorString());
        return false;
    }
    return true;
}

void endByClosingInput(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    if (!process.waitForFinished(5000)) {
        process.terminate();
        process.waitForFinished(5000);
    }
}

QString runsOwnModeInOrder(const QString& argument, const QByteArray& first, const QByteArray& then)
{
    const ProgramOutput run = runProgram(QCoreApplication::applicationFilePath(), {argument});
    const qsizetype at = run.text.indexOf(first);
    if (run.exitCode == 0 && at >= 0 && at < run.text.indexOf(then))
        return {};
    return QStringLiteral("exit code %1, wrote:\n%2").arg(run.exitCode).arg(QString::fromUtf8(run.text));
}

bool isAlive(qint64 pid)
{
    if (pid <= 1)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

QSet<qint64> processesOfBase(const QString& base)
{
    const QList<ProcessInfo> table = processTable();
    const QByteArray needle = base.toUtf8();
    QSet<qint64> found;
    for (const auto& info : table) {
        if (info.commandLine.contains(needle))
            found.insert(info.pid);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& info : table) {
            if (!found.contains(info.pid) && found.contains(info.ppid)) {
                found.insert(info.pid);
                grew = true;
            }
        }
    }
    return found;
}

QSet<qint64> processesInGroups(const QSet<qint64>& groups)
{
    QSet<qint64> found;
    for (const auto& info : processTable()) {
        if (groups.contains(info.processGroup))
            found.insert(info.pid);
    }
    return found;
}

QString describeProcesses(const QSet<qint64>& pids)
{
    QStringList lines;
    for (const auto& info : processTable()) {
        if (pids.contains(info.pid))
            lines << QStringLiteral("%1 %2").arg(info.pid).arg(QString::fromUtf8(info.commandLine));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Whether `pid` or one of its descendants has `signal` set in the /proc status mask
// named by `field` ("SigIgn:" or "SigCgt:").
bool familyHasSignalIn(qint64 pid, int signal, const QByteArray& field)
{
    QSet<qint64> family{pid};
    const QList<ProcessInfo> table = processTable();
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessInfo& info : table) {
            if (family.contains(info.ppid) && !family.contains(info.pid)) {
                family.insert(info.pid);
                grew = true;
            }
        }
    }
    for (const qint64 member : family) {
        QFile status(QStringLiteral("/proc/%1/status").arg(member));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field)
                && ((line.mid(field.size()).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1))
                return true;
        }
    }
    return false;
}

} // namespace

bool ignoresSignal(qint64 pid, int signal) { return familyHasSignalIn(pid, signal, "SigIgn:"); }

bool catchesSignal(qint64 pid, int signal) { return familyHasSignalIn(pid, signal, "SigCgt:"); }

} // namespace zenk::test

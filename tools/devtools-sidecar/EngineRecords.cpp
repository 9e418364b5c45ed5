#include "EngineRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::sidecar::engineRecords {

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString recordPath(const QString& dataDir, pid_t pid)
{
    return folder(dataDir) + QStringLiteral("/%1.identity").arg(pid);
}

} // namespace

QString folder(const QString& dataDir)
{
    return dataDir + QStringLiteral("/engines");
}

bool record(const QString& dataDir, pid_t pid)
{
    if (dataDir.isEmpty() || pid <= 1)
        return false;
    // The name sits between the first "(" and the last ")" of the stat line; the start
    // time is field 22, the 20th after the name.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    if (rest.size() < 20)
        return false;
    bool ok = false;
    const quint64 startTime = rest.at(22 - 3).toULongLong(&ok);
    if (!ok)
        return false;
    const QString bootId = QString::fromLatin1(readAll(QStringLiteral("/proc/sys/kernel/random/boot_id"))).trimmed();
    if (bootId.isEmpty())
        return false;
    const QJsonObject identity{{QStringLiteral("pid"), double(pid)},
                               {QStringLiteral("startTime"), QString::number(startTime)},
                               {QStringLiteral("bootId"), bootId},
                               {QStringLiteral("name"), QString::fromUtf8(stat.mid(open + 1, close - open - 1))},
                               {QStringLiteral("executable"), QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()},
                               {QStringLiteral("uid"), double(::geteuid())},
                               // The engine may be a script that execs its program (an npm
                               // shim): its id, start time and boot decide, as an exec
                               // changes none of them.
                               {QStringLiteral("beforeExec"), true}};
    const QString dir = folder(dataDir);
    if (!QDir().mkpath(dir))
        return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // Written whole under a temporary name, then renamed: a reader never sees half a record.
    const QString path = recordPath(dataDir, pid);
    const QString partial = path + QStringLiteral(".partial");
    const QByteArray encoded = QFile::encodeName(partial);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray bytes = QJsonDocument(identity).toJson(QJsonDocument::Compact);
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    if (!written || ::rename(encoded.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(encoded.constData());
        return false;
    }
    return true;
}

void forget(const QString& dataDir, pid_t pid)
{
    if (!dataDir.isEmpty() && pid > 1)
        QFile::remove(recordPath(dataDir, pid));
}

} // namespace zenk::sidecar::engineRecords

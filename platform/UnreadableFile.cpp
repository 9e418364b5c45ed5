#include "platform/UnreadableFile.h"

#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zenk {

namespace {

// One keeper at a time in this process, so two threads that read the same broken file
// agree on one copy.
QMutex g_keepMutex;

QMutex g_reportMutex;
QList<UnreadableFile> g_pending;
QSet<QString> g_reportedCopies;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Earlier copies of the file: "<name>.unreadable-<date>" with an optional "-<n>".
QStringList earlierCopies(const QFileInfo& info)
{
    const QRegularExpression pattern(QStringLiteral("^%1\\.unreadable-\\d{8}-\\d{6}(-\\d+)?$")
                                         .arg(QRegularExpression::escape(info.fileName())));
    QStringList copies;
    const QDir dir = info.absoluteDir();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (pattern.match(name).hasMatch())
            copies.append(dir.filePath(name));
    }
    return copies;
}

QString copyName(const QFileInfo& info, const QString& stamp, int attempt)
{
    QString name = info.absoluteFilePath() + QStringLiteral(".unreadable-") + stamp;
    if (attempt > 1)
        name += u'-' + QString::number(attempt);
    return name;
}

bool nameTaken(const QString& candidate, const QStringList& companions)
{
    if (QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink())
        return true;
    for (const QString& suffix : companions) {
        if (QFileInfo::exists(candidate + suffix))
            return true;
    }
    return false;
}

// Gives `from` the new name `to` without ever replacing a file there: a hard link fails
// when the name is taken. Where the file system has no hard links, a plain rename of a
// name checked to be free.
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return true;
        *error = QStringLiteral("cannot remove %1: %2").arg(from, errnoText());
        ::unlink(target.constData());
        return false;
    }
    if (errno == EEXIST) {
        *error = QStringLiteral("%1 exists").arg(to);
        return false;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV) {
        *error = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, errnoText());
        return false;
    }
    if (QFileInfo::exists(to)) {
        *error = QStringLiteral("%1 exists").arg(to);
        return false;
    }
    if (::rename(source.constData(), target.constData()) != 0) {
        *error = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, errnoText());
        return false;
    }
    return true;
}

void keepToOwner(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

std::expected<KeptFile, QString> copyAside(const QFileInfo& info)
{
    const QString path = info.absoluteFilePath();
    auto bytes = readFile(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    for (const QString& earlier : earlierCopies(info)) {
        if (QFileInfo(earlier).size() != bytes->size())
            continue;
        if (auto kept = readFile(earlier); kept && *kept == *bytes)
            return KeptFile{earlier, true};
    }

    // Written in full beside the file first, then given its name, so the copy is never
    // half a file.
    QTemporaryFile temporary(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return std::unexpected(QStringLiteral("cannot write in %1: %2").arg(info.absolutePath(), temporary.errorString()));
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (temporary.write(*bytes) != bytes->size() || !temporary.flush() || ::fsync(temporary.handle()) != 0)
        return std::unexpected(QStringLiteral("cannot write in %1: %2").arg(info.absolutePath(), temporary.errorString()));

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray source = QFile::encodeName(temporary.fileName());
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString candidate = copyName(info, stamp, attempt);
        if (::link(source.constData(), QFile::encodeName(candidate).constData()) == 0)
            return KeptFile{candidate, false};
        if (errno != EEXIST)
            return std::unexpected(QStringLiteral("cannot write %1: %2").arg(candidate, errnoText()));
    }
    return std::unexpected(QStringLiteral("no free name for a copy of %1").arg(path));
}

std::expected<KeptFile, QString> moveAside(const QFileInfo& info, const QStringList& companions)
{
    const QString path = info.absoluteFilePath();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString candidate = copyName(info, stamp, attempt);
        if (nameTaken(candidate, companions))
            continue;
        QString error;
        if (!moveWithoutReplacing(path, candidate, &error)) {
            if (nameTaken(candidate, companions))
                continue;
            return std::unexpected(error);
        }
        keepToOwner(candidate);
        for (const QString& suffix : companions) {
            if (!QFileInfo::exists(path + suffix))
                continue;
            if (!moveWithoutReplacing(path + suffix, candidate + suffix, &error))
                return std::unexpected(error);
            keepToOwner(candidate + suffix);
        }
        return KeptFile{candidate, false};
    }
    return std::unexpected(QStringLiteral("no free name for a copy of %1").arg(path));
}

} // namespace

std::expected<KeptFile, QString> keepUnreadableFile(const QString& path, KeepUnreadable how, const QStringList& companions)
{
    QMutexLocker lock(&g_keepMutex);
    const QFileInfo info(path);
    if (!info.exists())
        return std::unexpected(QStringLiteral("%1 does not exist").arg(path));
    if (how == KeepUnreadable::copy)
        return copyAside(info);
    return moveAside(info, companions);
}

std::expected<QByteArray, QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::unexpected(QStringLiteral("it is not UTF-8 text"));
    return text.toUtf8();
}

QString unreadableFileLogLine(const UnreadableFile& file)
{
    QString line = QStringLiteral("[Files] %1 could not be read (%2). %3").arg(file.path, file.reason, file.reset);
    if (file.copyPath.isEmpty())
        line += QStringLiteral(" It could not be kept aside (%1) and is left as it is.").arg(file.keepError);
    else
        line += QStringLiteral(" The file is kept as %1.").arg(file.copyPath);
    return line;
}

void reportUnreadableFile(const UnreadableFile& file, bool reusedCopy)
{
    {
        QMutexLocker lock(&g_reportMutex);
        const QString key = file.path + u'\n' + (file.copyPath.isEmpty() ? file.keepError : file.copyPath);
        if ((reusedCopy || file.copyPath.isEmpty()) && g_reportedCopies.contains(key))
            return;
        g_reportedCopies.insert(key);
        g_pending.append(file);
    }
    logLine(unreadableFileLogLine(file));
    AppEvents::shared().notify(unreadableFileNotification);
}

std::expected<QString, QString> setAsideUnreadableFile(const QString& path, KeepUnreadable how, const QString& reason,
                                                       const QString& reset)
{
    UnreadableFile file{path, {}, reason, reset, {}};
    auto kept = keepUnreadableFile(path, how);
    if (!kept) {
        file.keepError = kept.error();
        reportUnreadableFile(file);
        return std::unexpected(kept.error());
    }
    file.copyPath = kept->copyPath;
    reportUnreadableFile(file, kept->reused);
    return kept->copyPath;
}

std::expected<void, QString> keepUnparsedBeforeReplacing(const QString& path,
                                                         const std::function<QString(const QByteArray&)>& whyNotParsed,
                                                         const QString& reset)
{
    const auto bytes = readFile(path);
    if (!bytes)
        return {};
    const QString reason = whyNotParsed(*bytes);
    if (reason.isEmpty())
        return {};
    if (auto kept = setAsideUnreadableFile(path, KeepUnreadable::copy, reason, reset); !kept)
        return std::unexpected(QStringLiteral("%1 does not parse and could not be kept aside (%2): it is not replaced")
                                   .arg(path, kept.error()));
    return {};
}

QList<UnreadableFile> takeUnreadableFileReports()
{
    QMutexLocker lock(&g_reportMutex);
    return std::exchange(g_pending, {});
}

} // namespace zenk

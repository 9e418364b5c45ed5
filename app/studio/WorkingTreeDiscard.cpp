#include "studio/WorkingTreeDiscard.h"

#include "studio/GitRunner.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

std::optional<QString> realPath(const QString& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer)) return std::nullopt;
    return QFile::decodeName(buffer);
}

bool inside(const QString& candidate, const QString& root)
{
    return candidate == root || candidate.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

QString deleteError(const QString& relative, int error)
{
    return QStringLiteral("Could not delete ") + relative + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QString> WorkingTreeDiscard::safeRelativePath(const QString& path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'/') || trimmed.startsWith(u'~')) return std::nullopt;
    for (const QString& part : trimmed.split(u'/', Qt::SkipEmptyParts))
        if (part == QLatin1String("..")) return std::nullopt;
    return trimmed;
}

std::optional<QString> WorkingTreeDiscard::deleteWorkingFile(const QString& relative, const QString& root)
{
    const QString full = root + (root.endsWith(u'/') ? QString() : QStringLiteral("/")) + relative;
    const QByteArray encoded = QFile::encodeName(full);
    struct stat status {};
    if (::lstat(encoded.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return deleteError(relative, errno);
    }
    const auto realRoot = realPath(root);
    const auto realParent = realPath(QFileInfo(full).path());
    if (!realRoot || !realParent || !inside(*realParent, *realRoot) || QFileInfo(full).fileName() == QLatin1String(".."))
        return QStringLiteral("Refusing to touch ") + relative + QStringLiteral(".");
    if (S_ISDIR(status.st_mode)) {
        // Depth first, links not followed: a link inside is removed as a link.
        if (::nftw(encoded.constData(), removeEntry, 32, FTW_DEPTH | FTW_PHYS) != 0) return deleteError(relative, errno);
        return std::nullopt;
    }
    if (::unlink(encoded.constData()) != 0) return deleteError(relative, errno);
    return std::nullopt;
}

std::optional<QString> WorkingTreeDiscard::discardPaths(const QStringList& paths, const QString& root)
{
    for (const QString& path : paths) {
        const auto safe = safeRelativePath(path);
        if (!safe) return QStringLiteral("Refusing to touch ") + path + QStringLiteral(".");
        const bool inHead = GitRunner::run(root, {QStringLiteral("cat-file"), QStringLiteral("-e"), QStringLiteral("HEAD:") + *safe})
                                .has_value();
        if (inHead) {
            if (auto error = GitRunner::runForError(root, {QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("HEAD"),
                                                           QStringLiteral("--"), *safe}))
                return error;
            continue;
        }
        if (auto error = GitRunner::runForError(root, {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"),
                                                       QStringLiteral("--ignore-unmatch"), QStringLiteral("--"), *safe}))
            return error;
        if (auto error = deleteWorkingFile(*safe, root)) return error;
    }
    return std::nullopt;
}

std::optional<QString> WorkingTreeDiscard::discardAll(const QString& root)
{
    if (auto error = GitRunner::runForError(root, {QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"),
                                                   QStringLiteral("HEAD")}))
        return error;
    const auto listed = GitRunner::run(root, {QStringLiteral("ls-files"), QStringLiteral("--others"),
                                              QStringLiteral("--exclude-standard"), QStringLiteral("-z")});
    if (!listed) return QStringLiteral("Could not list the new files.");
    for (const QByteArray& name : listed->split('\0')) {
        if (name.isEmpty()) continue;
        if (auto error = deleteWorkingFile(QFile::decodeName(name), root)) return error;
    }
    return std::nullopt;
}

} // namespace zenk

/*
 * Answers questions about a working folder's branch and commits by reading git's own small files.
 * Each public question starts at gitDirectory, which finds the folder's git directory, and then
 * reads HEAD there. In a linked worktree HEAD is private but branch refs are shared, so
 * headHasCommit goes on through commonDirectory to look the ref up. No state is kept between
 * calls, so each call sees the files as they are at that moment.
 */
#include "studio/GitMetadata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace zenk {

namespace {

// An unreadable file and one the decoder finds to be invalid UTF-8 both give none; an empty file
// gives an empty string, which callers test for themselves.
std::optional<QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Trims spaces and tabs only, keeping line breaks.
QString trimSpaces(const QString& text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(start, end - start);
}

QString resolveAgainst(const QString& folder, const QString& relative)
{
    return QDir::cleanPath(folder + u'/' + relative);
}

// QFileInfo::exists follows links and is false for a dangling one, so the second test lets a link
// count as present whatever its target.
bool exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

std::optional<QString> GitMetadata::gitDirectory(const QString& path)
{
    const QString candidate = QDir::cleanPath(path + QStringLiteral("/.git"));
    const QFileInfo info(candidate);
    if (!info.exists()) return std::nullopt;
    if (info.isDir()) return candidate;
    const auto text = readText(candidate);
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (!trimmed.startsWith(QLatin1String("gitdir:"))) return std::nullopt;
    const QString target = trimSpaces(trimmed.mid(7));
    if (target.isEmpty()) return std::nullopt;
    if (target.startsWith(u'/')) return target;
    // For path /w/feature and "gitdir: ../main/.git/worktrees/x" this gives
    // /w/main/.git/worktrees/x.
    return resolveAgainst(path, target);
}

std::optional<QString> GitMetadata::currentBranch(const QString& path)
{
    const auto gitDir = gitDirectory(path);
    if (!gitDir) return std::nullopt;
    const auto head = readText(*gitDir + QStringLiteral("/HEAD"));
    if (!head) return std::nullopt;
    const QString text = head->trimmed();
    if (text.startsWith(QLatin1String("ref: "))) {
        QString ref = trimSpaces(text.mid(5));
        // Only the prefix goes, so slashes inside a branch name stay: "refs/heads/feature/login"
        // becomes "feature/login".
        if (ref.startsWith(QLatin1String("refs/heads/"))) ref = ref.mid(11);
        if (ref.isEmpty()) return std::nullopt;
        return ref;
    }
    if (text.isEmpty()) return std::nullopt;
    return text.left(7);
}

QString GitMetadata::commonDirectory(const QString& gitDir)
{
    // An ordinary repository has no such file, so its git directory is its own common directory.
    // In /w/main/.git/worktrees/x, the content "../.." leads to /w/main/.git.
    const auto text = readText(gitDir + QStringLiteral("/commondir"));
    if (!text) return gitDir;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return gitDir;
    if (trimmed.startsWith(u'/')) return trimmed;
    return resolveAgainst(gitDir, trimmed);
}

bool GitMetadata::headHasCommit(const QString& path)
{
    const auto gitDir = gitDirectory(path);
    if (!gitDir) return false;
    const auto head = readText(*gitDir + QStringLiteral("/HEAD"));
    if (!head) return false;
    const QString text = head->trimmed();
    // A detached HEAD holds the commit id itself; any non-empty text is accepted without looking
    // the object up.
    if (!text.startsWith(QLatin1String("ref: "))) return !text.isEmpty();
    const QString ref = trimSpaces(text.mid(5));
    const QString common = commonDirectory(*gitDir);
    // Reftable keeps refs neither as loose files nor in packed-refs, so the lookups below could
    // not find them and the storage's presence decides.
    if (exists(common + QStringLiteral("/reftable"))) return true;
    if (exists(common + u'/' + ref)) return true;
    const auto packed = readText(common + QStringLiteral("/packed-refs"));
    if (!packed) return false;
    // Lines read "<id> <ref>"; the leading space makes the whole ref name match, not merely the
    // end of a longer one.
    const QString suffix = u' ' + ref;
    for (const QString& line : packed->split(u'\n', Qt::SkipEmptyParts))
        if (line.endsWith(suffix)) return true;
    // A new repository ends here: HEAD already names a branch, but no ref exists until the first
    // commit.
    return false;
}

} // namespace zenk

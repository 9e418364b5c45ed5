/*
 * Walks a project folder to list its files and to search their text line by line. Both uses share
 * one depth-first walk that hands files to a callback: listing collects the relative paths, while
 * searching filters, reads and matches the files and can end the walk early. A search builds its
 * pattern and include filters first, gathers matches in walk order, and ranks them once the walk
 * is over. A result cut short by a limit therefore holds the first matches found, not the best
 * ranked ones.
 */
#include "studio/ProjectTree.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>

namespace zenk {

namespace {

QString realRoot(const QString& folder)
{
    // The canonical path is empty when the folder does not exist; the path then stays as given.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? folder : canonical;
}

// Calls `visit(relative path, info)` for every file under root, not descending into the
// ignored folders or through links. `visit` returns false to stop the walk.
void walk(const QString& root, const std::function<bool(const QString&, const QFileInfo&)>& visit)
{
    QStringList pending{root};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeFirst();
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QStringList subfolders;
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            // A link to a folder fails this test and reaches the callback like a file, so a link
            // back to a parent folder cannot make the walk loop.
            if (info.isDir() && !info.isSymLink()) {
                if (!ProjectTree::ignoredDirectoryNames().contains(info.fileName())) subfolders.append(info.filePath());
                continue;
            }
            if (ProjectTree::ignoredFileNames().contains(info.fileName())) continue;
            const QString path = info.filePath();
            const QString relative = path.startsWith(root + u'/') ? path.mid(root.size() + 1) : path;
            if (!visit(relative, info)) return;
        }
        // Putting the sorted subfolders in front finishes one subtree before its next sibling:
        // with a and b pending, taking a, which holds c, leaves a/c and then b. Files keep the
        // order the iterator gives.
        subfolders.sort();
        pending = subfolders + pending;
    }
}

// Lower case and without the dot, as extensionOf returns them. The search passes over these files;
// the listing still shows them.
const QSet<QString> kSkippedExtensions = {
    "png", "jpg", "jpeg", "gif", "webp", "avif", "ico", "bmp", "tiff", "icns", "woff", "woff2", "ttf", "otf",
    "eot", "mp3", "wav", "flac", "ogg", "m4a", "aac", "mp4", "mov", "avi", "webm", "mkv", "zip", "tar", "gz",
    "bz2", "7z", "rar", "xz", "phar", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "exe", "dll", "so",
    "dylib", "bin", "dmg", "iso", "wasm", "sqlite", "sqlite3", "db", "pack", "idx", "log"};
// Compared with the start of the relative path, so storage/logs/ is skipped at the top of the
// project but not below packages/a/.
const QStringList kSkippedPrefixes = {"storage/logs/", "storage/framework/", "bootstrap/cache/"};
const QStringList kPreferredFolders = {"app/", "src/", "routes/", "config/", "database/", "resources/", "tests/", "lib/"};

constexpr qint64 kMaxFileSize = 2 * 1024 * 1024;
constexpr int kMaxFiles = 25000;
constexpr int kMaxPerLine = 20;

// A name whose only dot comes first, such as .env, counts as having no extension and stays
// searchable; a.tar.GZ gives gz.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return {};
    return name.mid(dot + 1).toLower();
}

QStringList splitLines(const QString& text)
{
    // The two-character CR LF stands first so that it counts as one break; otherwise line numbers
    // would run ahead on Windows text.
    static const QRegularExpression separators(QStringLiteral("\r\n|[\n\r\u0085\u2028\u2029]"));
    QStringList lines = text.split(separators);
    // A final separator ends the last line; it does not open an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

} // namespace

// Compared with a folder's bare name at every depth below the root. The root's own name is not
// tested, so a project kept in a folder called build is still walked.
const QSet<QString>& ProjectTree::ignoredDirectoryNames()
{
    static const QSet<QString> names = {"node_modules", "vendor", ".git", "dist", "build", ".next", ".nuxt", ".turbo",
                                        ".cache", ".parcel-cache", "coverage", "bower_components", "__pycache__"};
    return names;
}

const QSet<QString>& ProjectTree::ignoredFileNames()
{
    static const QSet<QString> names = {".DS_Store", "Thumbs.db"};
    return names;
}

QStringList ProjectTree::listFiles(const QString& folder)
{
    QStringList files;
    walk(realRoot(folder), [&files](const QString& relative, const QFileInfo&) {
        files.append(relative);
        return true;
    });
    return files;
}

QString ProjectSearch::globToRegex(const QString& glob)
{
    QString body;
    for (qsizetype i = 0; i < glob.size();) {
        const QChar c = glob[i];
        if (c == u'*' && i + 1 < glob.size() && glob[i + 1] == u'*') {
            if (i + 2 < glob.size() && glob[i + 2] == u'/') {
                body += QStringLiteral("(?:.*/)?");
                i += 3;
            } else {
                body += QStringLiteral(".*");
                i += 2;
            }
        } else if (c == u'*') {
            body += QStringLiteral("[^/]*");
            ++i;
        } else if (c == u'?') {
            body += QStringLiteral("[^/]");
            ++i;
        } else {
            body += QRegularExpression::escape(QString(c));
            ++i;
        }
    }
    if (glob.contains(u'/')) {
        if (glob.endsWith(u'/')) return u'^' + body + QStringLiteral(".*$");
        // The optional tail lets src/ui match a path of that name as well as everything under it.
        return u'^' + body + QStringLiteral("(?:/.*)?$");
    }
    return QStringLiteral("^(?:.*/)?") + body + QStringLiteral("(?:/.*)?$");
}

QPair<QString, int> ProjectSearch::preview(const QString& line, int matchStart)
{
    if (line.size() < 241) return {line, matchStart + 1};
    // For a line of 1000 units with a match at 500, the window is 460 to 700 and the column is 41.
    // With a match at 10 it starts at 0 and the column is 11.
    int start = std::max(matchStart - 40, 0);
    int end = start + std::min<int>(line.size() - start, 240);
    // Widen to whole grapheme clusters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    finder.setPosition(start);
    if (!finder.isAtBoundary()) start = finder.toPreviousBoundary();
    finder.setPosition(end);
    if (!finder.isAtBoundary()) end = finder.toNextBoundary();
    if (start < 0) start = 0;
    if (end < 0) end = line.size();
    return {line.mid(start, end - start), matchStart - start + 1};
}

// The key must already be in lower case, since only the name is lowered here. For the key user,
// app/Models/User.php has the stem user and ranks 0. An empty key turns the name test off.
int ProjectSearch::rank(const QString& path, const QString& key)
{
    if (!key.isEmpty()) {
        const QString name = path.section(u'/', -1).toLower();
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString stem = dot > 0 ? name.left(dot) : name;
        if (name == key || stem == key) return 0;
    }
    for (const QString& prefix : kPreferredFolders)
        if (path.startsWith(prefix)) return 1;
    return 2;
}

QList<ProjectSearchMatch> ProjectSearch::sorted(QList<ProjectSearchMatch> matches, const QString& query, bool isRegex)
{
    // A regular expression is not a file name, so it leaves the key empty and only the folders
    // decide the rank.
    const QString key = isRegex ? QString() : query.toLower();
    // Ranks are worked out once per path, ahead of the sort, instead of in each comparison.
    QHash<QString, int> ranks;
    for (const auto& m : matches)
        if (!ranks.contains(m.path)) ranks.insert(m.path, rank(m.path, key));
    std::stable_sort(matches.begin(), matches.end(), [&ranks](const ProjectSearchMatch& a, const ProjectSearchMatch& b) {
        const int ra = ranks.value(a.path), rb = ranks.value(b.path);
        if (ra != rb) return ra < rb;
        if (a.path != b.path) return a.path < b.path;
        if (a.line != b.line) return a.line < b.line;
        return a.column < b.column;
    });
    return matches;
}

std::variant<ProjectSearchResult, QString> ProjectSearch::run(const QString& rootFolder, const ProjectSearchQuery& query,
                                                             const std::shared_ptr<ProjectSearchToken>& token)
{
    QString pattern = query.isRegex ? query.query : QRegularExpression::escape(query.query);
    // The group keeps an alternation inside both boundaries: foo|bar would otherwise become a
    // boundary before foo or one after bar.
    if (query.wholeWord) pattern = QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b");
    QRegularExpression regex(pattern, query.caseSensitive ? QRegularExpression::NoPatternOption
                                                          : QRegularExpression::CaseInsensitiveOption);
    if (!regex.isValid()) return QStringLiteral("Invalid regular expression.");

    QList<QRegularExpression> includes;
    for (const QString& piece : query.include.split(u',', Qt::SkipEmptyParts)) {
        QString trimmed = piece;
        while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t')) trimmed.remove(0, 1);
        while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t')) trimmed.chop(1);
        if (trimmed.isEmpty()) continue;
        QRegularExpression include(globToRegex(trimmed));
        if (include.isValid()) includes.append(include);
    }

    const QString root = realRoot(rootFolder);
    ProjectSearchResult result;
    if (!QFileInfo(root).isDir()) return result;
    QElapsedTimer clock;
    clock.start();
    int filesRead = 0;
    bool cancelled = false;
    walk(root, [&](const QString& relative, const QFileInfo& info) {
        // Cancelling needs its own flag because the callback's false also means a limit was
        // reached, and those matches are kept.
        if (token && token->cancelled.load()) {
            cancelled = true;
            return false;
        }
        if (clock.elapsed() > query.deadlineMs) {
            result.truncated = true;
            return false;
        }
        // The tests that need no file content come first, so files they reject are neither opened
        // nor counted towards kMaxFiles.
        if (info.size() > kMaxFileSize) return true;
        if (kSkippedExtensions.contains(extensionOf(info.fileName()))) return true;
        for (const QString& prefix : kSkippedPrefixes)
            if (relative.startsWith(prefix)) return true;
        if (!includes.isEmpty()
            && std::none_of(includes.begin(), includes.end(),
                            [&relative](const QRegularExpression& r) { return r.match(relative).hasMatch(); }))
            return true;
        if (++filesRead > kMaxFiles) {
            result.truncated = true;
            return false;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) return true;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(file.readAll());
        // Text that is not valid UTF-8 is passed over. The flag is read after the conversion to
        // QString, which does the decoding.
        if (decoder.hasError()) return true;
        // With maxResults 2000 and 1990 matches held, this file may add 10. Only an eleventh marks
        // the result truncated, so a search that finds exactly 2000 is complete.
        const int remaining = query.maxResults - int(result.matches.size());
        int taken = 0;
        int lineNumber = 0;
        for (const QString& line : splitLines(text)) {
            ++lineNumber;
            // Checked again for each line, since one file can hold many slow ones.
            if (clock.elapsed() > query.deadlineMs) {
                result.truncated = true;
                return false;
            }
            const QString matched = line.size() > query.lineLengthCap ? line.left(query.lineLengthCap) : line;
            int perLine = 0;
            auto it = regex.globalMatch(matched);
            while (it.hasNext()) {
                const auto m = it.next();
                // Drops an empty match at the end of the line, which patterns such as x* produce.
                if (m.capturedLength() == 0 && m.capturedStart() >= matched.size()) break;
                if (taken >= remaining) {
                    result.truncated = true;
                    return false;
                }
                const auto [previewText, column] = preview(line, int(m.capturedStart()));
                result.matches.append({relative, lineNumber, column, int(m.capturedLength()), previewText});
                ++taken;
                if (++perLine >= kMaxPerLine) break;
            }
        }
        return true;
    });
    if (cancelled) return ProjectSearchResult{};
    result.matches = sorted(std::move(result.matches), query.query, query.isRegex);
    return result;
}

} // namespace zenk

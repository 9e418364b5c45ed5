#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <variant>

namespace zenk {

// The project's file list and text search, as the studio pages show them. Both walk
// the folder (links to folders are listed, never followed) and skip the same folders.
// Blocking: for background tasks.
class ProjectTree {
public:
    ProjectTree() = delete;

    static const QSet<QString>& ignoredDirectoryNames();
    static const QSet<QString>& ignoredFileNames();

    // Paths relative to the folder's real path, in walk order; empty when unreadable.
    static QStringList listFiles(const QString& folder);
};

struct ProjectSearchMatch {
    QString path;
    int line = 0;     // 1-based
    int column = 0;   // 1-based, inside preview, UTF-16 units
    int length = 0;
    QString preview;
    bool operator==(const ProjectSearchMatch&) const = default;
};

struct ProjectSearchQuery {
    QString query;
    bool isRegex = false;
    bool caseSensitive = false;
    bool wholeWord = false;
    QString include;          // comma-separated globs
    int maxResults = 2000;    // 1 ... 5000
    // Only this many UTF-16 units of a line are matched: a user's pattern cannot spend
    // unbounded time on one minified line.
    int lineLengthCap = 20000;
    // The whole search stops (truncated) after this long.
    int deadlineMs = 10000;
};

struct ProjectSearchResult {
    QList<ProjectSearchMatch> matches;
    bool truncated = false;
};

// Set from another thread to stop a running search.
struct ProjectSearchToken {
    std::atomic<bool> cancelled{false};
};

class ProjectSearch {
public:
    ProjectSearch() = delete;

    // A result, or the failure text ("Invalid regular expression.").
    static std::variant<ProjectSearchResult, QString> run(const QString& root, const ProjectSearchQuery& query,
                                                          const std::shared_ptr<ProjectSearchToken>& token = nullptr);

    static QString globToRegex(const QString& glob);
    // The preview of a long line is a 240-unit window from 40 units before the match.
    static QPair<QString, int> preview(const QString& line, int matchStart);
    // 0: the file's name (or stem) is the query; 1: under a preferred folder; 2: other.
    static int rank(const QString& path, const QString& key);
    static QList<ProjectSearchMatch> sorted(QList<ProjectSearchMatch> matches, const QString& query, bool isRegex);
};

} // namespace zenk

/*
 * Collects the names that a site's code declares or routes to and turns them into phrases that can
 * be spoken. siteCodePhrases() walks the folders, matches each code file's text against
 * namePatterns(), passes every name through spokenIdentifier() and counts the resulting phrases.
 * The counts decide which phrases survive the final cut.
 */
#include "dictation/SiteVocabulary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <deque>

namespace zenk {

namespace {

// Folders of other people's code, generated files and caches: their names are not what
// the developer talks about.
const QSet<QString>& skippedFolders()
{
    static const QSet<QString> names = {"vendor", "node_modules", "storage", "cache", "public", "dist", "build",
                                        "coverage", "tmp", "target", "__pycache__", "bower_components"};
    return names;
}

bool isCodeFile(const QFileInfo& file)
{
    static const QSet<QString> suffixes = {"php", "js", "jsx", "ts", "tsx", "vue", "svelte", "py", "rb", "go"};
    return suffixes.contains(file.suffix().toLower()) && !file.fileName().endsWith(QLatin1String(".min.js"));
}

// The names a code file declares or routes to.
const QList<QRegularExpression>& namePatterns()
{
    // Every pattern must hold the name in its first group, the only one siteCodePhrases() reads.
    static const QList<QRegularExpression> patterns = {
        QRegularExpression(R"(\b(?:class|interface|trait|enum|function|def|func)\s+&?([A-Za-z_][A-Za-z0-9_]*))"),
        QRegularExpression(R"(Schema::(?:create|table)\(\s*['"]([A-Za-z0-9_]+)['"])"),
        QRegularExpression(R"(\$table\s*=\s*['"]([A-Za-z0-9_]+)['"])"),
        QRegularExpression(R"(Route::(?:get|post|put|patch|delete|any|match|resource|apiResource)\(\s*['"]([^'"]+)['"])"),
        QRegularExpression(R"(->name\(\s*['"]([^'"]+)['"])"),
    };
    return patterns;
}

} // namespace

QString spokenIdentifier(const QString& identifier)
{
    // The first alternative splits an acronym from the word after it: "HTTPServer" gives "HTTP"
    // and "Server". The last one takes a closing acronym, as in "userID". Everything else
    // separates words.
    static const QRegularExpression parts(R"([A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z]+|[A-Z]+)");
    QStringList words;
    for (auto it = parts.globalMatch(identifier); it.hasNext();) {
        const QString word = it.next().captured().toLower();
        if (word.size() > 1) words << word;
    }
    return words.join(QLatin1Char(' '));
}

QStringList siteCodePhrases(const QString& folder, const SiteVocabularyLimits& limits)
{
    QElapsedTimer clock;
    clock.start();
    QHash<QString, int> counts;
    const auto add = [&](const QString& identifier) {
        const QString phrase = spokenIdentifier(identifier);
        // Fewer than six spaces means at most six words; a longer name is dropped whole, not
        // shortened.
        if (!phrase.isEmpty() && phrase.count(QLatin1Char(' ')) < 6) ++counts[phrase];
    };
    // Breadth first: the application's own folders near the root come before deep trees.
    std::deque<QString> folders{folder};
    int files = 0;
    while (!folders.empty() && files < limits.maxFiles && clock.elapsed() < limits.budgetMs) {
        const QDir dir(folders.front());
        folders.pop_front();
        // Leaving out symbolic links keeps the walk from going round in circles or leaving the
        // site's folder.
        const auto entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName().startsWith(QLatin1Char('.'))) continue;
            if (entry.isDir()) {
                if (!skippedFolders().contains(entry.fileName().toLower())) folders.push_back(entry.filePath());
                continue;
            }
            if (!isCodeFile(entry) || entry.size() > limits.maxFileBytes) continue;
            // This break leaves only the current folder; the same limits in the outer loop's
            // condition then end the walk.
            if (++files > limits.maxFiles || clock.elapsed() >= limits.budgetMs) break;
            // Takes the name up to the first dot, so "show.blade.php" counts as "show". It counts
            // even if the file cannot be opened.
            add(entry.fileName().section(QLatin1Char('.'), 0, 0));
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (const QRegularExpression& pattern : namePatterns())
                for (auto it = pattern.globalMatch(text); it.hasNext();) add(it.next().captured(1));
        }
    }
    QStringList phrases = counts.keys();
    // Equal counts are ordered by name because a QHash has no stable order; otherwise the cut
    // below could keep different phrases from run to run.
    std::sort(phrases.begin(), phrases.end(), [&](const QString& a, const QString& b) {
        const int ca = counts.value(a), cb = counts.value(b);
        return ca != cb ? ca > cb : a < b;
    });
    if (phrases.size() > limits.maxPhrases) phrases.resize(limits.maxPhrases);
    return phrases;
}

} // namespace zenk

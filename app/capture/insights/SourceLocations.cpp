/*
 * Works out what a file location points at: it splits off the line, strips the site folder, sorts
 * the file into a location class and recognises WordPress's own files. In resolveLocationSource
 * the parts meet: the split file goes to the view lookup if it is a compiled view, and file and
 * source together decide the class. The only state kept is a per-thread cache of the WordPress
 * answers.
 */
#include "capture/insights/SourceLocations.h"
#include "capture/insights/RecentAnswers.h"

#include <QHash>
#include <QStringList>

namespace zenk {

FileLine splitFileLine(const QString& location)
{
    const qsizetype colon = location.lastIndexOf(u':');
    if (colon < 0) return {location, std::nullopt};
    const QString tail = location.mid(colon + 1);
    if (tail.isEmpty()) return {location, std::nullopt};
    for (const QChar c : tail) {
        if (c < u'0' || c > u'9') return {location, std::nullopt};
    }
    return {location.left(colon), tail};
}

bool isDriveLetterPath(const QString& path)
{
    if (path.size() < 3) return false;
    const QChar letter = path.at(0);
    const bool ascii = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
    return ascii && path.at(1) == u':' && path.at(2) == u'/';
}

QString relativeToSitePath(const QString& path, const QString& sitePath)
{
    QString root = sitePath;
    root.replace(u'\\', u'/');
    while (root.size() >= 2 && root.endsWith(u'/')) root.chop(1);
    if (root.isEmpty()) return path;
    // The added slash keeps a sibling folder out: "/srv/app" must not match "/srv/app2/x.php".
    // Backslashes are converted in the site path only, so the path itself must already use "/".
    const QString prefix = root + u'/';
    if (isDriveLetterPath(root)) {
        if (path.size() < prefix.size()) return path;
        if (path.left(prefix.size()).toLower() == prefix.toLower()) return path.mid(prefix.size());
        return path;
    }
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

InsightsLocationClass classifyLocation(const QString& file, const std::optional<QString>& source)
{
    if (file.isEmpty()) return InsightsLocationClass::unknown;
    // A view compiled from a package's template thus counts as vendor although the compiled file
    // lies in the site's storage folder.
    const QString& p = source ? *source : file;
    if (p.startsWith(QLatin1String("vendor/"))) return InsightsLocationClass::vendor;
    if (file == QLatin1String("public/index.php") || file == QLatin1String("ostrel") || file == QLatin1String("server.php"))
        return InsightsLocationClass::entry;
    if (file.startsWith(u'/')) return InsightsLocationClass::entry;
    if (isDriveLetterPath(file)) return InsightsLocationClass::entry;
    if (file.startsWith(QLatin1String("phar://"))) return InsightsLocationClass::entry;
    return InsightsLocationClass::app;
}

namespace {

bool worksOutPlatformCore(const QString& location)
{
    static const QStringList scripts{
        QStringLiteral("wp-activate.php"), QStringLiteral("wp-blog-header.php"), QStringLiteral("wp-comments-post.php"),
        QStringLiteral("wp-cron.php"),     QStringLiteral("wp-links-opml.php"),  QStringLiteral("wp-load.php"),
        QStringLiteral("wp-login.php"),    QStringLiteral("wp-mail.php"),        QStringLiteral("wp-settings.php"),
        QStringLiteral("wp-signup.php"),   QStringLiteral("wp-trackback.php"),   QStringLiteral("xmlrpc.php")};
    // The leading slash lets a relative "wp-admin/edit.php:3" match "/wp-admin/", and gives a bare
    // script name a slash to be cut after.
    const QString file = u'/' + QString(splitFileLine(location).file).replace(u'\\', u'/');
    if (file.contains(QLatin1String("/wp-includes/")) || file.contains(QLatin1String("/wp-admin/"))) return true;
    return scripts.contains(file.mid(file.lastIndexOf(u'/') + 1));
}

} // namespace

bool isPlatformCoreLocation(const QString& location)
{
    // One map per thread needs no lock.
    thread_local QHash<QString, bool> recent;
    return recentAnswer(recent, location, worksOutPlatformCore);
}

ResolvedLocation resolveLocationSource(const QString& location, const ViewSourceLookup& viewSource)
{
    const QString file = splitFileLine(location).file;
    ResolvedLocation r;
    // The lookup may be empty, and calling an empty std::function throws.
    if (file.contains(QLatin1String("storage/framework/views/")) && file.endsWith(QLatin1String(".php")) && viewSource)
        r.source = viewSource(file);
    r.locationClass = classifyLocation(file, r.source);
    return r;
}

std::optional<QString> compiledViewSourcePath(const QString& contents)
{
    static const QString open = QStringLiteral("/**PATH ");
    static const QString close = QStringLiteral(" ENDPATH**/");
    const qsizetype start = contents.lastIndexOf(open);
    if (start < 0) return std::nullopt;
    const qsizetype from = start + open.size();
    const qsizetype end = contents.indexOf(close, from);
    // An unclosed marker or an empty path yields no source rather than a piece of the file.
    if (end < 0) return std::nullopt;
    const QString path = contents.mid(from, end - from);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

} // namespace zenk

/*
 * Finds out which framework or CMS a site folder holds by looking for files and folders typical of
 * each. detect() builds a fresh table of drivers for the folder and returns the first whose probe
 * says yes, so the order of the rows is part of the logic: moving a row can change the answer for
 * folders that fit several. A row is a TableDriver, which pairs a name with a probe function and,
 * for some, a rewrite of the uri. No result is kept between calls.
 */
#include "sites/KestroDriverDetector.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

namespace zenk {

namespace {

bool exists(const QString &p)
{
    // An entry of that path, whatever it is (a dangling link still names an entry).
    return QFileInfo::exists(p) || QFileInfo(p).isSymLink();
}

// Follows links, so a link to a folder counts. A plain file of that name does not, unlike with
// exists().
bool isFolder(const QString &p)
{
    return QFileInfo(p).isDir();
}

using Probe = std::function<bool(const QString &s, const QString &name, const QString &uri)>;

// Lets a driver be written as one table row instead of a class of its own. The probe must be set,
// since serves() calls it unchecked; the rewrite may be left empty.
class TableDriver : public KestroDriver
{
public:
    TableDriver(QString name, Probe probe, bool basic = false, std::function<QString(const QString &)> mutate = {})
        : m_name(std::move(name)), m_probe(std::move(probe)), m_basic(basic), m_mutate(std::move(mutate))
    {
    }
    bool serves(const QString &s, const QString &n, const QString &u) const override { return m_probe(s, n, u); }
    QString name() const override { return m_name; }
    bool isBasicFamily() const override { return m_basic; }
    // Calling an empty std::function throws, so a driver without a rewrite hands the uri back
    // unchanged.
    QString mutateUri(const QString &uri) const override { return m_mutate ? m_mutate(uri) : uri; }

private:
    QString m_name;
    Probe m_probe;
    bool m_basic;
    std::function<QString(const QString &)> m_mutate;
};

// Strips the slashes at both ends and keeps the inner ones: "/build_local/blog/" becomes
// "build_local/blog", and "///" becomes empty.
QString trimSlashes(QString s)
{
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// Both entries are required, because public/index.php alone also occurs in other frameworks, such
// as in the Symfony row below.
bool torvane(const QString &s)
{
    return exists(s + QLatin1String("/public/index.php")) && exists(s + QLatin1String("/ostrel"));
}

// A missing, unreadable or malformed composer.json simply means no, and the Bedrock row goes on to
// its other signs. Only the "require" section counts, with whatever version it states.
bool bedrockComposer(const QString &s)
{
    QFile f(s + QLatin1String("/composer.json"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return false;
    const QJsonValue req = doc.object().value(QLatin1String("require"));
    return req.isObject() && req.toObject().contains(QLatin1String("roots/bedrock-autoloader"));
}

// The order runs from the site's own driver through the specific frameworks to the generic
// fallback. Add a new row before any row that would also accept its folders.
std::vector<std::shared_ptr<KestroDriver>> driverTable(const QString &s)
{
    std::vector<std::shared_ptr<KestroDriver>> t;
    auto add = [&](const char *name, Probe p, bool basic = false, std::function<QString(const QString &)> m = {}) {
        t.push_back(std::make_shared<TableDriver>(QString::fromLatin1(name), std::move(p), basic, std::move(m)));
    };
    // The probes capture these two helpers by value, because the returned drivers outlive this
    // function and a reference would dangle.
    auto e = [](const QString &s, const char *rel) { return exists(s + QLatin1String(rel)); };
    auto d = [](const QString &s, const char *rel) { return isFolder(s + QLatin1String(rel)); };

    // This file is looked for while the table is built, so the row exists only for folders that
    // have it. Being first, it overrides whatever framework the folder also resembles.
    if (exists(s + QLatin1String("/LocalKestroDriver.php")))
        add("Custom", [](auto &, auto &, auto &) { return true; });
    // Must stay ahead of the Torvane row: its folders pass the torvane() test too and would
    // otherwise be reported as plain Torvane.
    add("StatamicKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/please") && torvane(s); });
    add("TorvaneKestroDriver", [](auto &s, auto &, auto &) { return torvane(s); });
    // Any one of three signs is enough: the composer requirement, the autoloader plugin, or the
    // three entries of the layout together.
    add("BedrockKestroDriver", [=](auto &s, auto &, auto &) {
        return bedrockComposer(s) || e(s, "/web/app/mu-plugins/bedrock-autoloader.php")
               || (e(s, "/web/app/") && e(s, "/web/wp-config.php") && e(s, "/config/application.php"));
    }, true);
    add("CakeKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/bin/cake"); });
    add("Concrete5KestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/concrete/config/install/base"); }, true);
    add("ContaoKestroDriver", [](auto &, auto &, auto &) { return false; });
    add("CraftKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/craft"); });
    add("DrupalKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/misc/drupal.js") || e(s, "/core/lib/Drupal.php"); });
    add("JigsawKestroDriver", [=](auto &s, auto &, auto &) { return d(s, "/build_local"); }, true,
        [](const QString &u) { return trimSlashes(QStringLiteral("/build_local") + u); });
    add("JoomlaKestroDriver", [=](auto &s, auto &, auto &) { return d(s, "/libraries/joomla"); }, true);
    add("KatanaKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/katana"); }, true,
        [](const QString &u) { return trimSlashes(QStringLiteral("/public") + u); });
    add("KirbyKestroDriver", [=](auto &s, auto &, auto &) { return d(s, "/kirby"); });
    add("Magento2KestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/bin/magento") && e(s, "/pub/index.php"); });
    add("NeosKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/flow") && d(s, "/Web"); });
    add("SculpinKestroDriver", [=](auto &s, auto &, auto &) {
        return e(s, "/sculpin.json") || e(s, "/sculpin.yml") || e(s, "/app/config/sculpin_kernel.yml");
    }, true);
    add("StatamicV1KestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/_app/core/statamic.php"); });
    add("StatamicV2KestroDriver", [=](auto &s, auto &, auto &) { return d(s, "/statamic"); });
    add("SymfonyKestroDriver", [=](auto &s, auto &, auto &) {
        return ((e(s, "/web/app_dev.php") || e(s, "/web/app.php")) && e(s, "/app/AppKernel.php"))
               || (e(s, "/public/index.php") && e(s, "/src/Kernel.php"));
    });
    add("Typo3KestroDriver", [=](auto &s, auto &, auto &) { return d(s, "/web/typo3"); });
    add("WordPressKestroDriver", [=](auto &s, auto &, auto &) { return e(s, "/wp-config.php") || e(s, "/wp-config-sample.php"); }, true);
    // The one probe that looks at the uri. For "/docs" it accepts the folder if docs,
    // docs/index.php, or an index.php or index.html at the top exists. With the uri "/" an
    // existing folder is enough, so this row has to come after the specific ones.
    add("BasicWithPublicKestroDriver", [](const QString &s, auto &, const QString &u) {
        return exists(s + u) || exists(s + u + QLatin1String("/index.php")) || exists(s + QLatin1String("/index.php"))
               || exists(s + QLatin1String("/index.html"));
    });
    add("BasicKestroDriver", [](auto &, auto &, auto &) { return false; }, true);
    return t;
}

} // namespace

DriverDetection KestroDriverDetector::detect(const QString &sitePath, const QString &siteName, const QString &uri) const
{
    for (const auto &driver : driverTable(sitePath)) {
        // The rewrite is asked for only when a row is marked basic; a rewrite given to any other
        // row would have no effect. Each driver starts from the original uri, not from the
        // previous row's version.
        const QString u = driver->isBasicFamily() ? driver->mutateUri(uri) : uri;
        // The shared pointer in the result keeps the chosen driver alive after the table is gone.
        if (driver->serves(sitePath, siteName, u))
            return {driver, driver->name()};
    }
    return {nullptr, QStringLiteral("None")};
}

} // namespace zenk

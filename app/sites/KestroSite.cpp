/*
 * Represents one local site: it holds the site's properties, looks up further details when asked
 * and passes changes on to the command-line tool. The commands do not touch the properties
 * themselves; refresh() reads the state back from disk and announces it through the setters'
 * signals. The driver name, the link test and the link target are remembered after the first
 * lookup, and refresh() clears only the driver name. Remote sites are gathered from the registered
 * providers through callbacks.
 */
#include "sites/SitePaths.h"
#include "sites/KestroSite.h"

#include "sites/Kestro.h"
#include "sites/KestroConfig.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteAddress.h"
#include "sites/SiteConfiguration.h"
#include "sites/SiteTool.h"
#include "sites/SitesHooks.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

// Fills the members directly, so no change signals are sent during construction.
KestroSite::KestroSite(Fields f)
    : m_configuration(std::move(f.configuration))
    , m_site(std::move(f.site))
    , m_secured(std::move(f.secured))
    , m_url(std::move(f.url))
    , m_path(std::move(f.path))
    , m_phpVersion(std::move(f.phpVersion))
{
}

std::optional<QString> KestroSite::addressProblem() const { return siteAddressProblem(m_site); }

// The setters store first and signal afterwards, so a slot that reads the property sees the new
// value. They also signal when the value is unchanged, so a slot must not answer by setting the
// same property again.
void KestroSite::setSite(const QString &v) { m_site = v; emit siteChanged(); }
void KestroSite::setSecured(const QString &v) { m_secured = v; emit securedChanged(); }
void KestroSite::setUrl(const QString &v) { m_url = v; emit urlChanged(); }
void KestroSite::setPath(const QString &v) { m_path = v; emit pathChanged(); }
void KestroSite::setPhpVersion(const QString &v) { m_phpVersion = v; emit phpVersionChanged(); }
void KestroSite::setLinks(const QList<KestroSitePtr> &v) { m_links = v; emit linksChanged(); }

QString KestroSite::nodeVersion() const
{
    return nodeVersionForSite(m_path);
}

// "v18.17.0" gives "18". Releases before 1.0 are told apart by their second number, so "v0.12.7"
// gives "0.12". Text without dots, such as "lts/iron", comes back whole, and splitting an empty
// version still yields one element, so first() is valid.
QString KestroSite::nodeMajorVersion() const
{
    QString v = nodeVersion();
    v.remove(QLatin1Char('v'));
    const QStringList numbers = v.split(QLatin1Char('.'));
    if (numbers.first() != QLatin1String("0"))
        return numbers.first();
    return QStringLiteral("0.") + numbers.value(1);
}

// Falls back to the site's own path when it is not a link or the link cannot be read. The target
// is the text stored in the link, so a relative link gives a relative path.
QString KestroSite::targetPath()
{
    QString t = resolveLinkedPath().value_or(m_path);
    if (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    return t;
}

void KestroSite::openInEditor() const
{
    auto &hooks = SitesHooks::shared();
    // The hook's text is opened only if it parses strictly and names a scheme; an empty answer
    // therefore does nothing.
    const QUrl url(hooks.editorUrl(m_path), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        hooks.openUrl(url);
}

// The site's path goes along with each run. Commands such as "isolate-node" name no site in their
// arguments, so the path is all that ties them to this one.
void KestroSite::runTool(const QStringList &args) const
{
    SiteTool::runQuietly(args, {m_path, {}});
}

// For the site "shop" and version "8.2" this gives isolate, 8.2 and --site=shop as separate
// arguments, so no quoting is needed.
QStringList KestroSite::isolateArguments(const QString &phpVersion) const
{
    return {QStringLiteral("isolate"), phpVersion, QStringLiteral("--site=") + m_site};
}

QStringList KestroSite::linkArguments(const QString &name, bool secure) const
{
    QStringList args{QStringLiteral("link"), name};
    if (secure)
        args << QStringLiteral("--secure");
    return args;
}

void KestroSite::isolate(const QString &phpVersion) const { runTool(isolateArguments(phpVersion)); }
void KestroSite::unisolate() const { runTool({QStringLiteral("unisolate"), QStringLiteral("--site=") + m_site}); }
void KestroSite::link(const QString &name, bool secure) const { runTool(linkArguments(name, secure)); }
void KestroSite::unlink() const { runTool({QStringLiteral("unlink"), m_site}); }
void KestroSite::isolateNode(const QString &version) const { runTool({QStringLiteral("isolate-node"), version}); }
void KestroSite::unisolateNode() const { runTool({QStringLiteral("unisolate-node")}); }
void KestroSite::secure() const { runTool({QStringLiteral("secure"), m_site}); }
void KestroSite::unsecure() const { runTool({QStringLiteral("unsecure"), m_site}); }

// Output that is not a JSON object gives an empty object, so callers cannot tell a failed run from
// a site without information.
QJsonObject KestroSite::siteInformation() const
{
    const QByteArray out = SiteTool::output({QStringLiteral("site-information"), m_path}, {m_path, {}});
    const QJsonDocument doc = QJsonDocument::fromJson(out);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Runs the tool only until it gets a name. An empty result is returned but not remembered, so a
// failed run is repeated on the next call.
QString KestroSite::loadDriver()
{
    if (m_driver)
        return *m_driver;
    const QString out = QString::fromUtf8(SiteTool::output({QStringLiteral("which")}, {m_path, {}}));
    static const QRegularExpression re(QStringLiteral("\\[(.*)\\]"));
    QString result;
    const QRegularExpressionMatch m = re.match(out);
    // The tool prints a class name in brackets: "[A\B\BedrockKestroDriver]" is cut at the
    // backslashes and leaves "BedrockKestroDriver", the form driverIcon() looks up.
    if (m.hasMatch())
        result = m.captured(1).split(QLatin1Char('\\')).last();
    if (!result.isEmpty())
        m_driver = result;
    return result;
}

bool KestroSite::resolveIsLinked()
{
    if (m_isLinked)
        return *m_isLinked;
    bool linked = false;
    // Stopping at one character keeps the root path "/" from becoming empty.
    QString p = m_path;
    // The entry itself, not what a trailing "/" would resolve to.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // Both calls fill the same record, so their order matters: stat() only proves that the target
    // exists, then lstat() overwrites the result with the entry itself. The other way round, the
    // mode would be the target's and no link would be recognised. A dangling link counts as not
    // linked.
    struct stat st {};
    const QByteArray native = QFile::encodeName(p);
    // Reachable: the path resolves to something.
    if (!p.isEmpty() && ::stat(native.constData(), &st) == 0 && ::lstat(native.constData(), &st) == 0)
        linked = S_ISLNK(st.st_mode);
    m_isLinked = linked;
    return linked;
}

// Gives nullopt for a site that is not a link and for a link that cannot be read; only the second
// is logged.
std::optional<QString> KestroSite::resolveLinkedPath()
{
    if (m_linkedPath)
        return *m_linkedPath;
    std::optional<QString> value;
    if (resolveIsLinked()) {
        const QByteArray native = QFile::encodeName(m_path.endsWith(QLatin1Char('/')) ? m_path.chopped(1) : m_path);
        QByteArray buf(4096, '\0');
        const ssize_t n = ::readlink(native.constData(), buf.data(), size_t(buf.size()));
        if (n < 0) {
            sitepaths::logLine(QStringLiteral("Couldn't read the link destination of ") + QFile::decodeName(native)
                               + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            // readlink() writes no terminating NUL, so the returned length decides where the path
            // ends.
            value = QFile::decodeName(buf.left(int(n)));
        }
    }
    m_linkedPath = value;
    return value;
}

void KestroSite::refresh()
{
    m_driver.reset();
    const KestroConfig config = KestroConfig::load();
    const bool secured = securedSiteNames(config.tld).contains(m_site);
    setSecured(secured ? QStringLiteral("X") : QString());
    setUrl((secured ? QStringLiteral("https://") : QStringLiteral("http://")) + m_site + QLatin1Char('.') + config.tld);
    KestroSiteLoader loader;
    setPhpVersion(loader.phpVersion(m_site + QLatin1Char('.') + config.tld));
}

// Asks all providers at once and calls done a single time with the merged, sorted list. This
// relies on each provider calling back exactly once: one that stays silent keeps done from being
// called.
void KestroSite::linkedRemoteSites(QObject *owner, RetrievesLinkedRemoteSitesProtocol::Listed done) const
{
    QList<std::shared_ptr<RetrievesLinkedRemoteSitesProtocol>> providers;
    for (const auto &provider : SitesHooks::shared().remoteSiteProviders)
        if (provider)
            providers << provider;
    struct Gathering
    {
        int waiting = 0;
        QList<AnyLinkedRemoteSite> all;
        RetrievesLinkedRemoteSitesProtocol::Listed done;
    };
    // Held by the callback copies, so the counter and the list outlive this function while answers
    // are pending. The counter has no lock, so the callbacks must not run at the same time on
    // different threads.
    auto gathering = std::make_shared<Gathering>();
    // The extra count stops a provider that answers at once from finishing the job before the
    // others are asked. With two providers it starts at 3; two immediate answers bring it to 1,
    // and the closing call below brings it to 0.
    gathering->waiting = int(providers.size()) + 1;   // one for the loop below
    gathering->done = std::move(done);
    auto arrived = [gathering](const QList<AnyLinkedRemoteSite> &links) {
        gathering->all << links;
        if (--gathering->waiting > 0)
            return;
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Names that compare equal without regard to case keep the order in which they arrived.
        std::stable_sort(gathering->all.begin(), gathering->all.end(),
                         [&](const AnyLinkedRemoteSite &a, const AnyLinkedRemoteSite &b) {
                             return collator.compare(a.getName(), b.getName()) < 0;
                         });
        gathering->done(gathering->all);
    };
    for (const auto &provider : std::as_const(providers))
        provider->linkedRemoteSites(*this, owner, arrived);
    // Releases the extra count. Without providers this takes the counter from 1 to 0, so done
    // receives an empty list before this function returns.
    arrived({});
}

} // namespace zenk

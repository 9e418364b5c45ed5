// zenk workspace*: a git worktree (or full clone) of a site, served as "<name>.<site>",
// listed in workspaces.json, merged back and deleted. Every git call goes by argv; the
// registry is changed only under its lock.
#include "ApiClient.h"
#include "CliSupport.h"

#include "core/Paths.h"
#include "sites/KestroConfig.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteWorkspace.h"
#include "sites/WorkspaceMergeGit.h"
#include "platform/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::cli {

namespace {

QString registryFile() { return kestroPath() + QStringLiteral("/workspaces.json"); }
QString workspacesRoot() { return Paths::baseDir() + QStringLiteral("/workspaces"); }
QString tld() { return KestroConfig::load().tld; }

// The failure line callers read: "ERROR <message>", exit status 1.
int fail(const QString &message)
{
    out(QStringLiteral("ERROR ") + message);
    return 1;
}

bool validLabel(const QString &label)
{
    static const QRegularExpression re(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,38}[a-z0-9])?$"));
    return re.match(label).hasMatch();
}

struct Git {
    int code = -1;
    QString out, err;
};

Git git(const QString &folder, const QStringList &args)
{
    QProcess p;
    p.start(workspacegit::gitProgram(), QStringList{QStringLiteral("-C"), folder} + args);
    if (!p.waitForStarted(-1))
        return {-1, {}, p.errorString()};
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

QString firstLine(const QString &text) { return text.section(QLatin1Char('\n'), 0, 0).trimmed(); }

bool validBranch(const QString &branch)
{
    if (branch.isEmpty() || branch.startsWith(QLatin1Char('-')))
        return false;
    return git(QDir::rootPath(), {QStringLiteral("check-ref-format"), QStringLiteral("--branch"), branch}).code == 0;
}

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A site's folder: its link in Sites/, else a folder of that name in a parked folder.
std::optional<QString> siteFolder(const QString &name)
{
    const QString link = sitesLinkFolder() + QLatin1Char('/') + name;
    if (isLink(link) && QFileInfo(link).isDir())
        return canonical(link);
    for (const QString &parked : KestroConfig::load().paths) {
        const QString candidate = QDir(parked).filePath(name);
        if (QFileInfo(candidate).isDir())
            return canonical(candidate);
    }
    return std::nullopt;
}

// The site a folder is served as: a link to it, else its name in a parked folder.
std::optional<QString> siteOfFolder(const QString &folder)
{
    const QString wanted = canonical(folder);
    const QDir links(sitesLinkFolder());
    for (const QString &entry : links.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (isLink(links.filePath(entry)) && canonical(links.filePath(entry)) == wanted)
            return entry.toLower();
    }
    for (const QString &parked : KestroConfig::load().paths) {
        if (canonical(parked) == QFileInfo(wanted).absolutePath())
            return QFileInfo(wanted).fileName().toLower();
    }
    return std::nullopt;
}

bool isSecured(const QString &site)
{
    return QFileInfo::exists(certificatesFolder() + QLatin1Char('/') + site + QLatin1Char('.') + tld() + QStringLiteral(".crt"));
}

QString urlOf(const QString &site, bool secured)
{
    return (secured ? QStringLiteral("https://") : QStringLiteral("http://")) + site + QLatin1Char('.') + tld();
}

std::optional<SiteWorkspace> entryOf(const QString &site)
{
    for (const SiteWorkspace &w : workspacefile::load(registryFile()).value_or(QList<SiteWorkspace>{}))
        if (w.site == site)
            return w;
    return std::nullopt;
}

std::expected<void, QString> changeRegistry(const std::function<void(QList<SiteWorkspace> &)> &change)
{
    QString error;
    if (!workspacefile::update(registryFile(), change, &error))
        return std::unexpected(error);
    return {};
}

// Lists a new workspace, unless an entry of its name is there already.
std::expected<void, QString> listNew(const SiteWorkspace &w)
{
    bool taken = false;
    if (auto listed = changeRegistry([&](QList<SiteWorkspace> &list) {
            taken = std::any_of(list.cbegin(), list.cend(), [&](const SiteWorkspace &e) { return e.site == w.site; });
            if (!taken)
                list.append(w);
        });
        !listed)
        return listed;
    if (taken)
        return std::unexpected(QStringLiteral("A workspace named %1 exists already.").arg(w.site));
    return {};
}

void unlist(const QString &site)
{
    (void)changeRegistry([&](QList<SiteWorkspace> &list) { list.removeIf([&](const SiteWorkspace &e) { return e.site == site; }); });
}

// Serves `folder` as `site`: the link, and a certificate when the parent has one.
std::expected<void, QString> serve(const QString &site, const QString &folder, bool secured)
{
    if (!QDir().mkpath(sitesLinkFolder()))
        return std::unexpected(QStringLiteral("Couldn't create ") + sitesLinkFolder());
    const QString link = sitesLinkFolder() + QLatin1Char('/') + site;
    if (QFileInfo::exists(link) || isLink(link)) {
        if (!isLink(link))
            return std::unexpected(QStringLiteral("%1 exists and is not a link; it was left alone.").arg(link));
        QFile::remove(link);
    }
    if (::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(link).constData()) != 0)
        return std::unexpected(QStringLiteral("Couldn't create the link %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))));
    if (secured) {
        const QString host = site + QLatin1Char('.') + tld();
        if (auto made = createSiteCertificate(host); !made)
            return std::unexpected(made.error());
        if (auto w = writeNginxSiteFile(host, std::nullopt); !w)
            return std::unexpected(w.error());
    }
    reloadNginx();
    return {};
}

void unserve(const QString &site)
{
    const QString link = sitesLinkFolder() + QLatin1Char('/') + site;
    if (isLink(link))
        QFile::remove(link);
    const QString host = site + QLatin1Char('.') + tld();
    removeSiteCertificate(host);
    QFile::remove(nginxFolder() + QLatin1Char('/') + host);
    reloadNginx();
}

// Tells a running Zenk; a Zenk that is not running misses nothing it needs.
void report(const QString &event, const std::optional<QString> &database)
{
    QJsonObject body{{QStringLiteral("event"), event},
                     {QStringLiteral("source"), qEnvironmentVariable("ZENK_WORKSPACE_SOURCE") == QLatin1String("mcp")
                                                    ? QStringLiteral("mcp")
                                                    : QStringLiteral("cli")}};
    if (database)
        body.insert(QStringLiteral("database"), *database);
    (void)apiRequest("POST", QStringLiteral("/workspaces/event"), body);
}

// A workspace's own copy of the parent's .env, with its own address.
void copyEnvironment(const QString &parent, const QString &workspace, const QString &url)
{
    const QString target = SiteEnvFile::envPath(workspace);
    if (QFileInfo::exists(target))
        return;
    const auto bytes = readFile(SiteEnvFile::envPath(parent));
    if (!bytes)
        return;
    QString text = QString::fromUtf8(*bytes);
    if (SiteEnvFile::value(QStringLiteral("APP_URL"), text))
        text = SiteEnvFile::replaceLines(QStringLiteral("APP_URL"), url, text);
    (void)SiteEnvFile::writeEnvFile(target, text.toUtf8());
}

// The database name of a workspace: the parent's, or the site's, with the label appended.
QString databaseNameFor(const QString &parentFolder, const QString &parentSite, const QString &label)
{
    const auto bytes = readFile(SiteEnvFile::envPath(parentFolder));
    QString base = bytes ? SiteEnvFile::parseEnvLines(QString::fromUtf8(*bytes)).value(QStringLiteral("DB_DATABASE")) : QString();
    base = QFileInfo(base.remove(QLatin1Char('"')).remove(QLatin1Char('\''))).completeBaseName();
    if (base.isEmpty())
        base = parentSite;
    QString name = base + QLatin1Char('_') + label;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
    return name.left(64);
}

QJsonObject workspaceJson(const SiteWorkspace &w) { return workspacefile::encode(w); }

// Database and readiness of a listed workspace.
std::expected<SiteWorkspace, QString> provision(SiteWorkspace w, const QString &mode)
{
    copyEnvironment(w.parentPath, w.path, w.url);
    const QString label = w.site.section(QLatin1Char('.'), 0, 0);
    auto db = provisionWorkspaceDatabase(w.parentPath, w.path, mode, databaseNameFor(w.parentPath, w.parentSite, label));
    if (!db)
        return std::unexpected(db.error());
    w.databaseMode = mode;
    w.databaseName = db->name;
    w.databaseDriver = db->driver.isEmpty() ? std::nullopt : std::optional<QString>(db->driver);
    w.status.reset();
    w.provisioningPid.reset();
    auto saved = changeRegistry([&](QList<SiteWorkspace> &list) {
        for (SiteWorkspace &entry : list)
            if (entry.site == w.site)
                entry = w;
    });
    if (!saved)
        return std::unexpected(saved.error());
    return w;
}

std::optional<QString> databaseDefault(const QString &folder)
{
    // "workspace:" (or "workspaces:") with "database: <mode>" under it, the local file first.
    static const QRegularExpression section(QStringLiteral("^workspaces?:\\s*$"));
    static const QRegularExpression key(QStringLiteral("^\\s+database:\\s*[\"']?([A-Za-z]+)[\"']?\\s*$"));
    for (const QString &name : {QStringLiteral("zenk.local.yml"), QStringLiteral("zenk.yml")}) {
        const auto bytes = readFile(QDir(folder).filePath(name));
        if (!bytes)
            continue;
        bool inside = false;
        for (const QString &line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
            if (!line.isEmpty() && !line.front().isSpace())
                inside = section.match(line).hasMatch();
            else if (inside)
                if (const auto m = key.match(line); m.hasMatch())
                    return m.captured(1);
        }
    }
    return std::nullopt;
}

int answer(const Arguments &a, const QJsonObject &json, const QString &human)
{
    if (a.has(QStringLiteral("json")))
        printJson(json);
    else
        out(human);
    return 0;
}

// Serves a new workspace and gives it its database; a running Zenk hears of it once ready.
std::expected<SiteWorkspace, QString> serveAndProvision(const SiteWorkspace &w, const QString &mode)
{
    if (auto served = serve(w.site, w.path, w.secured); !served)
        return std::unexpected(served.error());
    auto ready = provision(w, mode);
    if (ready)
        report(QStringLiteral("create"), mode);
    return ready;
}

// A new workspace's entry, listed as provisioning by this process until it is ready.
SiteWorkspace newEntry(const QString &label, const QString &parentSite, const QString &parentFolder, const QString &folder,
                       const QString &branch, bool fullClone, const QString &mode, const QString &source)
{
    SiteWorkspace w;
    w.name = label;
    w.site = label + QLatin1Char('.') + parentSite;
    w.secured = isSecured(parentSite);
    w.url = urlOf(w.site, w.secured);
    w.path = folder;
    w.parentSite = parentSite;
    w.parentPath = parentFolder;
    w.branch = branch;
    w.fullClone = fullClone;
    w.kind = fullClone ? QStringLiteral("clone") : QStringLiteral("worktree");
    w.createdBy = qEnvironmentVariable("ZENK_WORKSPACE_SOURCE", source);
    w.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    w.databaseMode = mode;
    w.status = QStringLiteral("provisioning");
    w.provisioningPid = static_cast<qint32>(::getpid());
    return w;
}

} // namespace

int cmdWorkspace(const Arguments &a)
{
    const QString parentFolder = canonical(a.option(QStringLiteral("path")).isEmpty() ? QDir::currentPath() : a.option(QStringLiteral("path")));
    const auto parentSite = siteOfFolder(parentFolder);
    if (!parentSite)
        return fail(QStringLiteral("%1 is not served by Zenk: link or park it first.").arg(parentFolder));
    if (git(parentFolder, {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")}).code != 0)
        return fail(QStringLiteral("%1 is not a git repository.").arg(parentFolder));
    const QString label = a.positional.value(0).isEmpty()
                              ? QStringLiteral("ws-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("MMddHHmmss"))
                              : a.positional.value(0);
    if (!validLabel(label))
        return fail(QStringLiteral("Invalid workspace name \"%1\": use lower-case letters, digits and \"-\".").arg(label.left(40)));
    const QString branch = a.option(QStringLiteral("branch")).isEmpty() ? label : a.option(QStringLiteral("branch"));
    if (!validBranch(branch))
        return fail(QStringLiteral("Invalid branch name \"%1\".").arg(branch.left(80)));
    const QString mode = resolvedWorkspaceDatabaseMode(a.option(QStringLiteral("database")), databaseDefault(parentFolder));
    if (!a.option(QStringLiteral("database")).isEmpty() && mode != a.option(QStringLiteral("database")))
        return fail(QStringLiteral("Unknown database mode \"%1\": use shared, empty or clone.").arg(a.option(QStringLiteral("database")).left(40)));

    SiteWorkspace w = newEntry(label, *parentSite, parentFolder, workspacesRoot() + QLatin1Char('/') + *parentSite + QLatin1Char('/') + label,
                               branch, a.has(QStringLiteral("clone")), mode, QStringLiteral("cli"));
    const Git base = git(parentFolder, {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    if (base.code == 0)
        w.baseBranch = base.out;
    const Git head = git(parentFolder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    if (head.code == 0)
        w.baseCommit = head.out;

    if (QFileInfo::exists(w.path) || siteFolder(w.site))
        return fail(QStringLiteral("A workspace or site named %1 exists already.").arg(w.site));
    if (auto listed = listNew(w); !listed)
        return fail(listed.error());

    auto undo = [&](const QString &why) {
        unserve(w.site);
        if (w.fullClone)
            QDir(w.path).removeRecursively();
        else
            git(parentFolder, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), w.path});
        unlist(w.site);
        return fail(why);
    };
    QDir().mkpath(QFileInfo(w.path).absolutePath());
    const Git made = w.fullClone
                         ? git(parentFolder, {QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--"), parentFolder, w.path})
                         : git(parentFolder, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("--quiet"), QStringLiteral("-b"), branch, QStringLiteral("--"), w.path});
    if (made.code != 0)
        return undo(QStringLiteral("git could not make the workspace: ") + firstLine(made.err));
    if (w.fullClone) {
        const Git checkout = git(w.path, {QStringLiteral("checkout"), QStringLiteral("--quiet"), QStringLiteral("-b"), branch});
        if (checkout.code != 0)
            return undo(QStringLiteral("git could not make the branch: ") + firstLine(checkout.err));
    }
    const auto ready = serveAndProvision(w, mode);
    if (!ready)
        return undo(ready.error());
    return answer(a, {{QStringLiteral("served"), true}, {QStringLiteral("workspace"), workspaceJson(*ready)}},
                  QStringLiteral("The workspace [%1] is served at %2 from %3.").arg(ready->name, ready->url, ready->path));
}

namespace {

// The result the application reads from "workspace:provision <folder> <site folder>": the
// served host first, its address and the database it got.
QJsonObject provisionedJson(const SiteWorkspace &w)
{
    const auto textOrNull = [](const std::optional<QString> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    return {{QStringLiteral("site"), w.site},
            {QStringLiteral("url"), w.url},
            {QStringLiteral("path"), w.path},
            {QStringLiteral("branch"), w.branch},
            {QStringLiteral("database_mode"), textOrNull(w.databaseMode)},
            {QStringLiteral("database_name"), textOrNull(w.databaseName)},
            {QStringLiteral("database_driver"), textOrNull(w.databaseDriver)},
            {QStringLiteral("workspace"), workspaceJson(w)}};
}

// A worktree or clone the studio's sidecar made (its folder, the site it was made from,
// the sidecar's ids): served as "<folder name>.<site>", listed and given its database.
// The folder stays the sidecar's: a failure leaves it for the application to delete there.
int provisionSidecarWorktree(const Arguments &a)
{
    const QString folder = canonical(a.positional.value(0));
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("The workspace folder %1 does not exist.").arg(a.positional.value(0).left(200)));
    const QString parentFolder = canonical(a.positional.value(1));
    const auto parentSite = siteOfFolder(parentFolder);
    if (!parentSite)
        return fail(QStringLiteral("%1 is not served by Zenk: link or park it first.").arg(parentFolder));
    const QString branch = a.option(QStringLiteral("branch"));
    if (!validBranch(branch))
        return fail(QStringLiteral("Invalid branch name \"%1\".").arg(branch.left(80)));
    const QString label = QFileInfo(folder).fileName().toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9-]")), QStringLiteral("-"));
    if (!validLabel(label))
        return fail(QStringLiteral("Invalid workspace name \"%1\": use lower-case letters, digits and \"-\".").arg(label.left(40)));
    const QString requested = a.option(QStringLiteral("database"));
    const QString mode = resolvedWorkspaceDatabaseMode(requested, databaseDefault(parentFolder));
    if (!requested.isEmpty() && mode != requested)
        return fail(QStringLiteral("Unknown database mode \"%1\": use shared, empty or clone.").arg(requested.left(40)));

    SiteWorkspace w = newEntry(label, *parentSite, parentFolder, folder, branch, a.has(QStringLiteral("full-clone")), mode,
                               QStringLiteral("devtools"));
    const auto optionalOption = [&a](const char *name) {
        const QString v = a.option(QLatin1String(name));
        return v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    };
    w.baseBranch = optionalOption("base-branch");
    w.baseCommit = optionalOption("base-commit");
    w.devtoolsWorktreeId = optionalOption("worktree-id");
    w.devtoolsRepoId = optionalOption("repo-id");

    const QString link = sitesLinkFolder() + QLatin1Char('/') + w.site;
    if (siteFolder(w.site) || QFileInfo::exists(link) || isLink(link))
        return fail(QStringLiteral("A workspace or site named %1 exists already.").arg(w.site));
    if (auto listed = listNew(w); !listed)
        return fail(listed.error());
    auto undo = [&](const QString &why) {
        unserve(w.site);
        unlist(w.site);
        return fail(why);
    };
    const auto ready = serveAndProvision(w, mode);
    if (!ready)
        return undo(ready.error());
    // The application reads the JSON line whatever the flags.
    printJson(provisionedJson(*ready));
    return 0;
}

} // namespace

int cmdWorkspaceProvision(const Arguments &a)
{
    if (a.positional.size() >= 2)
        return provisionSidecarWorktree(a);
    const auto w = entryOf(a.positional.value(0));
    if (!w)
        return fail(QStringLiteral("There is no workspace named [%1].").arg(a.positional.value(0).left(80)));
    const QString requested = a.option(QStringLiteral("database"));
    const QString mode = resolvedWorkspaceDatabaseMode(requested, w->databaseMode);
    auto ready = provision(*w, mode);
    if (!ready)
        return fail(ready.error());
    return answer(a, {{QStringLiteral("workspace"), workspaceJson(*ready)}},
                  QStringLiteral("The workspace [%1] is ready.").arg(ready->site));
}

int cmdWorkspaceInfo(const Arguments &a)
{
    const QString folder = canonical(a.positional.value(0).isEmpty() ? QDir::currentPath() : a.positional.value(0));
    const auto parentSite = siteOfFolder(folder);
    QJsonObject defaults;
    if (const auto mode = databaseDefault(folder))
        defaults.insert(QStringLiteral("database"), *mode);
    QJsonArray listed, unserved;
    QSet<QString> servedPaths;
    for (const SiteWorkspace &w : workspacefile::load(registryFile()).value_or(QList<SiteWorkspace>{})) {
        if (canonical(w.parentPath) != folder)
            continue;
        listed.append(workspaceJson(w));
        servedPaths.insert(canonical(w.path));
    }
    const Git list = git(folder, {QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain")});
    if (list.code == 0 && parentSite) {
        // Blocks of "worktree <path>", "HEAD <sha>", "branch refs/heads/<b>" or "detached".
        for (const QString &block : list.out.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            QString path, head, branch;
            bool detached = false;
            for (const QString &line : block.split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("worktree "))) path = line.mid(9);
                else if (line.startsWith(QLatin1String("HEAD "))) head = line.mid(5);
                else if (line.startsWith(QLatin1String("branch "))) branch = line.mid(7).remove(QRegularExpression(QStringLiteral("^refs/heads/")));
                else if (line == QLatin1String("detached")) detached = true;
            }
            if (path.isEmpty() || canonical(path) == folder || servedPaths.contains(canonical(path)))
                continue;
            const QString name = QFileInfo(path).fileName();
            const QString label = name.toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9-]")), QStringLiteral("-"));
            const QString host = label + QLatin1Char('.') + *parentSite;
            QJsonObject c{{QStringLiteral("path"), path}, {QStringLiteral("name"), name}, {QStringLiteral("detached"), detached},
                          {QStringLiteral("host"), host}, {QStringLiteral("url"), urlOf(host, isSecured(*parentSite))},
                          {QStringLiteral("serve_url"), urlOf(host, isSecured(*parentSite))}};
            if (!branch.isEmpty()) c.insert(QStringLiteral("branch"), branch);
            if (!head.isEmpty()) c.insert(QStringLiteral("head"), head);
            unserved.append(c);
        }
    }
    const QJsonObject info{{QStringLiteral("defaults"), defaults}, {QStringLiteral("workspaces"), listed}, {QStringLiteral("unserved"), unserved}};
    out(QString::fromUtf8(QJsonDocument(info).toJson(a.has(QStringLiteral("json")) ? QJsonDocument::Compact : QJsonDocument::Indented)).trimmed());
    return 0;
}

int cmdWorkspaceServeHost(const Arguments &a)
{
    QString site = a.positional.value(0).toLower();
    const QString suffix = QLatin1Char('.') + tld();
    if (site.endsWith(suffix))
        site.chop(suffix.size());
    const QString label = site.section(QLatin1Char('.'), 0, 0);
    const QString parentSite = site.section(QLatin1Char('.'), 1);
    if (!validLabel(label) || parentSite.isEmpty() || !isValidSiteName(parentSite))
        return fail(QStringLiteral("\"%1\" is not a workspace host (<name>.<site>).").arg(site.left(80)));
    if (const auto existing = entryOf(site))
        return answer(a, {{QStringLiteral("served"), true}, {QStringLiteral("workspace"), workspaceJson(*existing)}}, existing->url);
    const auto parentFolder = siteFolder(parentSite);
    if (!parentFolder)
        return fail(QStringLiteral("There is no site named [%1].").arg(parentSite));
    const Git list = git(*parentFolder, {QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain")});
    if (list.code != 0)
        return fail(QStringLiteral("%1 is not a git repository.").arg(*parentFolder));
    for (const QString &block : list.out.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QString path, branch;
        for (const QString &line : block.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("worktree "))) path = line.mid(9);
            else if (line.startsWith(QLatin1String("branch "))) branch = line.mid(7).remove(QRegularExpression(QStringLiteral("^refs/heads/")));
        }
        const QString name = QFileInfo(path).fileName().toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9-]")), QStringLiteral("-"));
        if (path.isEmpty() || canonical(path) == *parentFolder || name != label)
            continue;
        SiteWorkspace w;
        w.name = QFileInfo(path).fileName();
        w.site = site;
        w.secured = isSecured(parentSite);
        w.url = urlOf(site, w.secured);
        w.path = canonical(path);
        w.parentSite = parentSite;
        w.parentPath = *parentFolder;
        w.branch = branch.isEmpty() ? QStringLiteral("HEAD") : branch;
        w.createdBy = qEnvironmentVariable("ZENK_WORKSPACE_SOURCE", QStringLiteral("cli"));
        w.kind = QStringLiteral("worktree");
        w.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        if (auto served = serve(site, w.path, w.secured); !served)
            return fail(served.error());
        if (auto saved = changeRegistry([&](QList<SiteWorkspace> &l) {
                l.removeIf([&](const SiteWorkspace &e) { return e.site == site; });
                l.append(w);
            });
            !saved) {
            unserve(site);
            return fail(saved.error());
        }
        QJsonObject ws{{QStringLiteral("url"), w.url}, {QStringLiteral("branch"), w.branch}, {QStringLiteral("path"), w.path}};
        return answer(a, {{QStringLiteral("served"), true}, {QStringLiteral("workspace"), ws}}, w.url);
    }
    return fail(QStringLiteral("No worktree of [%1] is named %2.").arg(parentSite, label));
}

int cmdWorkspaceMerge(const Arguments &a)
{
    const auto w = entryOf(a.positional.value(0));
    if (!w)
        return fail(QStringLiteral("There is no workspace named [%1].").arg(a.positional.value(0).left(80)));
    QString target = a.option(QStringLiteral("into"));
    if (target.isEmpty())
        target = w->baseBranch.value_or(QString());
    if (target.isEmpty())
        target = git(w->parentPath, {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"), QStringLiteral("HEAD")}).out;
    if (!validBranch(target))
        return fail(QStringLiteral("Name the branch to merge into with --into=<branch>."));
    const auto blocker = workspacegit::mergeBlocker(w->path, w->parentPath, target);
    if (const auto *message = std::get_if<QString>(&blocker))
        return fail(*message);
    if (std::holds_alternative<workspacegit::UncommittedWorkspace>(blocker))
        return fail(QStringLiteral("The workspace has uncommitted changes: commit them first, then merge again."));
    const auto result = workspacegit::merge(w->name, w->path, w->parentPath, target, QProcessEnvironment::systemEnvironment());
    if (const auto *message = std::get_if<QString>(&result))
        return fail(*message);
    if (std::holds_alternative<workspacegit::Conflict>(result)) {
        out(QStringLiteral("ERROR The workspace's changes conflict with %1; nothing was merged.").arg(target));
        if (a.has(QStringLiteral("json")))
            printJson({{QStringLiteral("merged"), false}, {QStringLiteral("conflict"), true}});
        return 1;
    }
    return answer(a, {{QStringLiteral("merged"), true}, {QStringLiteral("into"), target}},
                  QStringLiteral("The workspace [%1] was merged into %2.").arg(w->site, target));
}

int cmdWorkspaceDelete(const Arguments &a)
{
    const QString site = a.positional.value(0);
    const auto w = entryOf(site);
    if (!w)
        return fail(QStringLiteral("There is no workspace named [%1].").arg(site.left(80)));
    if (!a.has(QStringLiteral("force"))) {
        const Git status = git(w->path, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        if (status.code == 0 && !status.out.isEmpty())
            return fail(QStringLiteral("The workspace has uncommitted changes; delete it with --force to drop them."));
    }
    // Only a folder inside the workspaces folder is ever removed.
    const QString root = canonical(workspacesRoot()) + QLatin1Char('/');
    const QString folder = canonical(w->path);
    const bool ours = folder.startsWith(root);
    unserve(w->site);
    if (QFileInfo(folder).isDir()) {
        if (!w->fullClone)
            git(w->parentPath, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), folder});
        if (QFileInfo(folder).isDir() && ours)
            QDir(folder).removeRecursively();
    }
    if (!w->fullClone)
        git(w->parentPath, {QStringLiteral("worktree"), QStringLiteral("prune")});
    if (auto saved = changeRegistry([&](QList<SiteWorkspace> &l) { l.removeIf([&](const SiteWorkspace &e) { return e.site == site; }); });
        !saved)
        return fail(saved.error());
    if (QFileInfo(folder).isDir())
        return fail(QStringLiteral("The workspace was unlisted, but its folder %1 is still there.").arg(folder));
    report(QStringLiteral("delete"), std::nullopt);
    return answer(a, {{QStringLiteral("deleted"), true}, {QStringLiteral("site"), site}},
                  QStringLiteral("The workspace [%1] was deleted.").arg(site));
}

} // namespace zenk::cli

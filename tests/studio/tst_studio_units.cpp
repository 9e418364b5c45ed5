// The studio's pure parts: message readings and the message index, the port owner
// lookup, the git metadata readers on real repositories, the working-tree discard, the
// project search and the sidecar's token file.
#include "StudioTestKit.h"

#include "services/ZenkDevtools.h"
#include "studio/GitMetadata.h"
#include "services/PortOwner.h"
#include "studio/RunningWork.h"
#include "studio/DumpEntriesView.h"
#include "studio/InsightsTool.h"
#include "capture/insights/RequestInsightsStore.h"
#include "tests/insights/InsightsTestData.h"
#include "studio/ProjectTree.h"
#include "studio/StudioAnalytics.h"
#include "studio/StudioJson.h"
#include "studio/StudioMessages.h"
#include "studio/WorkingTreeDiscard.h"
#include "studio/WorkspaceInfo.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;
using zenk::test::git;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString makeRepo(const QTemporaryDir& dir, const QString& name, bool commit)
{
    const QString path = dir.path() + u'/' + name;
    QDir().mkpath(path);
    git(path, {"init", "-q", "-b", "main"});
    if (commit) {
        writeFile(path + "/index.php", "<?php echo 1;\n");
        git(path, {"add", "-A"});
        git(path, {"commit", "-q", "-m", "first"});
    }
    return path;
}

} // namespace

class StudioUnits : public QObject {
    Q_OBJECT
private slots:
    void readings_data();
    void readings();
    void messageIndex_data();
    void messageIndex();
    void pageEventGate_data();
    void pageEventGate();
    void portOwner_data();
    void portOwner();
    void gitReaders();
    void gitDirectoryFiles_data();
    void gitDirectoryFiles();
    void safeRelativePath_data();
    void safeRelativePath();
    void discardPaths();
    void discardNeverLeavesTheProject();
    void discardAll();
    void globToRegex_data();
    void globToRegex();
    void search();
    void searchLimits();
    void token();
    void sidecarEnvironment();
    void workspaceInfoOutput();
    void workspaceInfoByArgv();
    void runningWorkPhrases_data();
    void runningWorkPhrases();
    void runningWorkSummary();
    void sidecarStatusBody();
    void dumpEntries_data();
    void dumpEntries();
    void dumpEntriesFoldAFindingsQueries();
    void insightsToolReadings();
    void insightsToolKeepsLatestRequests_data();
    void insightsToolKeepsLatestRequests();
};

void StudioUnits::readings_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasOptional");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<bool>("hasOptionalInteger");
    QTest::newRow("string") << QJsonValue("abc") << "abc" << true << false << false << qint64(0) << false;
    QTest::newRow("empty string") << QJsonValue("") << "" << true << false << false << qint64(0) << false;
    QTest::newRow("yes string") << QJsonValue("YES") << "YES" << true << true << false << qint64(0) << false;
    QTest::newRow("numeric string") << QJsonValue("12.9") << "12.9" << true << false << false << qint64(12) << false;
    QTest::newRow("one string") << QJsonValue("1") << "1" << true << true << false << qint64(1) << false;
    QTest::newRow("integer") << QJsonValue(42) << "42" << false << true << false << qint64(42) << true;
    QTest::newRow("fraction") << QJsonValue(-3.7) << "-3.7" << false << true << false << qint64(-3) << true;
    QTest::newRow("zero") << QJsonValue(0) << "0" << false << false << false << qint64(0) << true;
    QTest::newRow("true") << QJsonValue(true) << "true" << false << true << true << qint64(1) << true;
    QTest::newRow("false") << QJsonValue(false) << "false" << false << false << false << qint64(0) << true;
    QTest::newRow("null") << QJsonValue() << "" << false << false << false << qint64(0) << false;
    QTest::newRow("array") << QJsonValue(QJsonArray{1}) << "" << false << false << false << qint64(0) << false;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "" << false << false << false << qint64(0) << false;
}

void StudioUnits::readings()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    QFETCH(bool, hasOptional);
    QFETCH(bool, flag);
    QFETCH(bool, strict);
    QFETCH(qint64, integer);
    QFETCH(bool, hasOptionalInteger);
    QJsonObject o;
    if (!value.isUndefined()) o.insert("k", value);
    const QLatin1String key("k");
    QCOMPARE(studiojson::text(o, key), text);
    QCOMPARE(studiojson::optionalText(o, key).has_value(), hasOptional);
    QCOMPARE(studiojson::nonEmptyText(o, key).has_value(), hasOptional && !text.isEmpty());
    QCOMPARE(studiojson::flag(o, key), flag);
    QCOMPARE(studiojson::strictFlag(o, key), strict);
    QCOMPARE(studiojson::integer(o, key), integer);
    QCOMPARE(studiojson::optionalInteger(o, key).has_value(), hasOptionalInteger);
    QCOMPARE(studiojson::array(o, key).has_value(), value.isArray());
}

void StudioUnits::messageIndex_data()
{
    using D = StudioMessages::Direction;
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("known");
    QTest::newRow("page prompt") << int(D::pageToApp) << "prompt" << true;
    QTest::newRow("page dictation family") << int(D::pageToApp) << "dictation.start" << true;
    QTest::newRow("page opencode family") << int(D::pageToApp) << "opencode.provider.auth" << true;
    QTest::newRow("page bare prefix") << int(D::pageToApp) << "dictation." << false;
    QTest::newRow("page sidecar type") << int(D::pageToApp) << "agent.prompt" << false;
    QTest::newRow("page empty") << int(D::pageToApp) << "" << false;
    QTest::newRow("page case differs") << int(D::pageToApp) << "Prompt" << false;
    QTest::newRow("sidecar event") << int(D::sidecarToApp) << "terminal.data" << true;
    QTest::newRow("sidecar opencode") << int(D::sidecarToApp) << "opencode.session.updated" << true;
    QTest::newRow("sidecar page type") << int(D::sidecarToApp) << "term.data" << false;
    QTest::newRow("app to sidecar") << int(D::appToSidecar) << "worktree.create" << true;
    QTest::newRow("app to sidecar pull base") << int(D::appToSidecar) << "worktree.pull_base" << true;
    QTest::newRow("app to page") << int(D::appToPage) << "host.unsupported" << true;
    QTest::newRow("app to page dictation") << int(D::appToPage) << "dictation.start" << false;
}

void StudioUnits::messageIndex()
{
    QFETCH(int, direction);
    QFETCH(QString, type);
    QFETCH(bool, known);
    QCOMPARE(StudioMessages::known(StudioMessages::Direction(direction), type), known);
}

void StudioUnits::portOwner_data()
{
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // 4421 is 0x1145.
    const QByteArray listen1000 = "   0: 0100007F:1145 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n";
    const QByteArray listen0 = "   1: 0100007F:1145 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n";
    const QByteArray established = "   2: 0100007F:1145 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0\n";
    const QByteArray otherPort = "   3: 0100007F:1146 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 4 1 0\n";
    const QByteArray v6 = "   0: 00000000000000000000000001000000:1145 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 5 1 0\n";
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("uid");   // -1: none
    QTest::newRow("listener of 1000") << header + listen1000 << 1000;
    QTest::newRow("root listener") << header + listen0 << 0;
    QTest::newRow("only a connection") << header + established << -1;
    QTest::newRow("connection before listener") << header + established + listen0 << 0;
    QTest::newRow("other port") << header + otherPort << -1;
    QTest::newRow("tcp6 listener") << header + v6 << 1002;
    QTest::newRow("header only") << header << -1;
    QTest::newRow("garbage") << QByteArray("x y z\nnot a table\n") << -1;
}

void StudioUnits::portOwner()
{
    QFETCH(QByteArray, table);
    QFETCH(int, uid);
    const auto owner = PortOwner::listenerInTable(table, 4421);
    QCOMPARE(owner ? int(*owner) : -1, uid);
}

void StudioUnits::gitReaders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Unborn HEAD: a branch named, no commit.
    const QString unborn = makeRepo(dir, "unborn", false);
    QCOMPARE(GitMetadata::currentBranch(unborn), std::optional<QString>("main"));
    QVERIFY(!GitMetadata::headHasCommit(unborn));
    QCOMPARE(GitMetadata::gitDirectory(unborn), std::optional<QString>(unborn + "/.git"));

    // A commit on a loose ref, then the same with the refs packed.
    const QString repo = makeRepo(dir, "repo", true);
    QVERIFY(GitMetadata::headHasCommit(repo));
    git(repo, {"pack-refs", "--all"});
    QVERIFY(!QFileInfo::exists(repo + "/.git/refs/heads/main"));
    QVERIFY(GitMetadata::headHasCommit(repo));

    // A linked worktree: .git is a file, refs live in the common directory.
    const QString linked = dir.path() + "/linked";
    git(repo, {"worktree", "add", "-q", "-b", "feature", linked});
    const auto linkedGitDir = GitMetadata::gitDirectory(linked);
    QVERIFY(linkedGitDir);
    QVERIFY(QFileInfo(*linkedGitDir).isDir());
    QCOMPARE(QFileInfo(GitMetadata::commonDirectory(*linkedGitDir)).canonicalFilePath(),
             QFileInfo(repo + "/.git").canonicalFilePath());
    QCOMPARE(GitMetadata::currentBranch(linked), std::optional<QString>("feature"));
    QVERIFY(GitMetadata::headHasCommit(linked));

    // Detached HEAD: the first 7 characters of the commit.
    const QString head = QString::fromLatin1(git(repo, {"rev-parse", "HEAD"})).trimmed();
    git(repo, {"checkout", "-q", "--detach"});
    QCOMPARE(GitMetadata::currentBranch(repo), std::optional<QString>(head.left(7)));
    QVERIFY(GitMetadata::headHasCommit(repo));

    // No repository.
    QDir().mkpath(dir.path() + "/plain");
    QCOMPARE(GitMetadata::gitDirectory(dir.path() + "/plain"), std::nullopt);
    QVERIFY(!GitMetadata::headHasCommit(dir.path() + "/plain"));
    QCOMPARE(GitMetadata::currentBranch(dir.path() + "/plain"), std::nullopt);
}

void StudioUnits::gitDirectoryFiles_data()
{
    QTest::addColumn<QByteArray>("dotGit");
    QTest::addColumn<QString>("expected");   // "" for none; relative to the temp folder
    QTest::newRow("relative gitdir") << QByteArray("gitdir: ../main/.git/worktrees/feature\n") << "main/.git/worktrees/feature";
    QTest::newRow("absolute gitdir") << QByteArray("gitdir: /srv/x.git  \n") << "/srv/x.git";
    QTest::newRow("no prefix") << QByteArray("../main/.git\n") << "";
    QTest::newRow("empty target") << QByteArray("gitdir:   \n") << "";
    QTest::newRow("upper-case prefix") << QByteArray("GITDIR: ../x\n") << "";
}

void StudioUnits::gitDirectoryFiles()
{
    QFETCH(QByteArray, dotGit);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString work = dir.path() + "/work";
    writeFile(work + "/.git", dotGit);
    const auto found = GitMetadata::gitDirectory(work);
    if (expected.isEmpty()) {
        QCOMPARE(found, std::nullopt);
    } else {
        QCOMPARE(found, std::optional<QString>(expected.startsWith('/') ? expected : dir.path() + u'/' + expected));
    }
}

void StudioUnits::safeRelativePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("safe");   // "" refused
    QTest::newRow("plain") << "src/a.php" << "src/a.php";
    QTest::newRow("spaces around") << "  a.php \n" << "a.php";
    QTest::newRow("double slash") << "src//a.php" << "src//a.php";
    QTest::newRow("dot dot first") << "../a.php" << "";
    QTest::newRow("dot dot inside") << "src/../../a.php" << "";
    QTest::newRow("absolute") << "/etc/passwd" << "";
    QTest::newRow("home") << "~/x" << "";
    QTest::newRow("empty") << "   " << "";
    QTest::newRow("dots in a name") << "a..b/c" << "a..b/c";
}

void StudioUnits::safeRelativePath()
{
    QFETCH(QString, path);
    QFETCH(QString, safe);
    QCOMPARE(WorkingTreeDiscard::safeRelativePath(path).value_or(QString()), safe);
}

void StudioUnits::discardPaths()
{
    QTemporaryDir dir;
    const QString repo = makeRepo(dir, "repo", true);
    writeFile(repo + "/index.php", "changed\n");
    writeFile(repo + "/new.php", "new\n");
    writeFile(repo + "/newdir/a.php", "a\n");
    writeFile(repo + "/staged.php", "s\n");
    git(repo, {"add", "staged.php"});
    QCOMPARE(WorkingTreeDiscard::discardPaths({"index.php", " new.php ", "newdir", "staged.php"}, repo), std::nullopt);
    QCOMPARE(readFile(repo + "/index.php"), QByteArray("<?php echo 1;\n"));
    QVERIFY(!QFileInfo::exists(repo + "/new.php"));
    QVERIFY(!QFileInfo::exists(repo + "/newdir"));
    QVERIFY(!QFileInfo::exists(repo + "/staged.php"));
    QVERIFY(git(repo, {"status", "--porcelain"}).trimmed().isEmpty());

    // An empty list runs nothing and succeeds; a refused path stops the work there.
    QCOMPARE(WorkingTreeDiscard::discardPaths({}, repo), std::nullopt);
    writeFile(repo + "/later.php", "l\n");
    QCOMPARE(WorkingTreeDiscard::discardPaths({"../outside.php", "later.php"}, repo),
             std::optional<QString>("Refusing to touch ../outside.php."));
    QVERIFY(QFileInfo::exists(repo + "/later.php"));
}

void StudioUnits::discardNeverLeavesTheProject()
{
    QTemporaryDir dir;
    const QString repo = makeRepo(dir, "repo", true);
    const QString outside = dir.path() + "/outside";
    writeFile(outside + "/keep.txt", "precious\n");
    writeFile(outside + "/sub/keep2.txt", "precious\n");
    // A link to a folder outside, and a link to a file outside, both untracked.
    QVERIFY(QFile::link(outside, repo + "/linkdir"));
    QVERIFY(QFile::link(outside + "/keep.txt", repo + "/linkfile"));
    // A real folder holding a link to outside.
    QDir().mkpath(repo + "/real");
    QVERIFY(QFile::link(outside + "/sub", repo + "/real/inner"));

    // Through the link: the parent's real path is outside the project.
    QCOMPARE(WorkingTreeDiscard::deleteWorkingFile("linkdir/keep.txt", repo),
             std::optional<QString>("Refusing to touch linkdir/keep.txt."));
    QVERIFY(QFileInfo::exists(outside + "/keep.txt"));
    QCOMPARE(WorkingTreeDiscard::discardPaths({"linkdir/keep.txt"}, repo), std::optional<QString>("Refusing to touch linkdir/keep.txt."));
    QVERIFY(QFileInfo::exists(outside + "/keep.txt"));

    // The links themselves go; their targets stay.
    QCOMPARE(WorkingTreeDiscard::discardPaths({"linkfile", "real"}, repo), std::nullopt);
    QVERIFY(!QFileInfo(repo + "/linkfile").isSymLink());
    QVERIFY(!QFileInfo::exists(repo + "/real"));
    QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("precious\n"));
    QCOMPARE(readFile(outside + "/sub/keep2.txt"), QByteArray("precious\n"));

    // Discarding everything removes the remaining link, never what it points to.
    QCOMPARE(WorkingTreeDiscard::discardAll(repo), std::nullopt);
    QVERIFY(!QFileInfo(repo + "/linkdir").isSymLink());
    QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("precious\n"));
    QCOMPARE(readFile(outside + "/sub/keep2.txt"), QByteArray("precious\n"));
}

void StudioUnits::discardAll()
{
    QTemporaryDir dir;
    const QString repo = makeRepo(dir, "repo", false);
    writeFile(repo + "/.gitignore", "vendor/\n");
    writeFile(repo + "/index.php", "<?php\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "first"});
    writeFile(repo + "/index.php", "changed\n");
    writeFile(repo + "/vendor/lib.php", "kept\n");
    writeFile(repo + "/untracked/deep/x.php", "x\n");
    QCOMPARE(WorkingTreeDiscard::discardAll(repo), std::nullopt);
    QCOMPARE(readFile(repo + "/index.php"), QByteArray("<?php\n"));
    QVERIFY(QFileInfo::exists(repo + "/vendor/lib.php"));
    // The files git lists go; folders only they filled stay behind, empty.
    QVERIFY(!QFileInfo::exists(repo + "/untracked/deep/x.php"));

    // Not a repository: git's own error, nothing deleted.
    QDir().mkpath(dir.path() + "/plain");
    writeFile(dir.path() + "/plain/a.txt", "a");
    const auto error = WorkingTreeDiscard::discardAll(dir.path() + "/plain");
    QVERIFY(error);
    QVERIFY(error->contains("not a git repository", Qt::CaseInsensitive));
    QVERIFY(QFileInfo::exists(dir.path() + "/plain/a.txt"));
}

void StudioUnits::globToRegex_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("name anywhere") << "*.php" << "app/Http/Kernel.php" << true;
    QTest::newRow("name not other ext") << "*.php" << "app/x.js" << false;
    QTest::newRow("folder name anywhere") << "views" << "resources/views/a.blade.php" << true;
    QTest::newRow("anchored folder") << "app/" << "app/Models/User.php" << true;
    QTest::newRow("anchored folder elsewhere") << "app/" << "src/app/x.php" << false;
    QTest::newRow("double star slash") << "src/**/*.vue" << "src/a/b/C.vue" << true;
    QTest::newRow("double star slash shallow") << "src/**/*.vue" << "src/C.vue" << true;
    QTest::newRow("single star stays in folder") << "src/*.vue" << "src/a/C.vue" << false;
    QTest::newRow("question mark") << "?.php" << "a.php" << true;
    QTest::newRow("question mark not slash") << "a?b" << "a/b" << false;
    QTest::newRow("dot is literal") << "a.php" << "aXphp" << false;
}

void StudioUnits::globToRegex()
{
    QFETCH(QString, glob);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    const QRegularExpression regex(ProjectSearch::globToRegex(glob));
    QVERIFY(regex.isValid());
    QCOMPARE(regex.match(path).hasMatch(), matches);
}

void StudioUnits::search()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    writeFile(root + "/app/User.php", "class User\n{\n    // user user\n}\n");
    writeFile(root + "/zz/other.txt", "User here\r\nand user\n");
    writeFile(root + "/user.md", "the user\n");
    writeFile(root + "/vendor/lib/User.php", "class User {}\n");
    writeFile(root + "/node_modules/x.js", "user\n");
    writeFile(root + "/storage/logs/torvane.log", "user\n");
    writeFile(root + "/image.png", "user\n");
    writeFile(root + "/bad.txt", QByteArray("user \xff\xfe\n"));

    ProjectSearchQuery query;
    query.query = "user";
    auto outcome = ProjectSearch::run(root, query);
    QVERIFY(std::holds_alternative<ProjectSearchResult>(outcome));
    auto result = std::get<ProjectSearchResult>(outcome);
    QStringList found;
    for (const auto& m : result.matches) found.append(QStringLiteral("%1:%2:%3").arg(m.path).arg(m.line).arg(m.column));
    // Files named like the query (any case, with or without extension) first, then the
    // rest, each by path, line and column; skipped folders, logs, images and files that
    // are not UTF-8 are not read.
    QCOMPARE(found, QStringList({"app/User.php:1:7", "app/User.php:3:8", "app/User.php:3:13", "user.md:1:5",
                                 "zz/other.txt:1:1", "zz/other.txt:2:5"}));
    QVERIFY(!result.truncated);

    // Case-sensitive, whole words, an include filter.
    query.caseSensitive = true;
    query.include = "app/ , *.txt";
    result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query));
    QCOMPARE(result.matches.size(), 3);
    writeFile(root + "/src/zeta.php", "other user\n");
    query = {};
    query.query = "user";
    result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query));
    // A preferred folder ranks before other paths.
    QCOMPARE(result.matches[4].path, QString("src/zeta.php"));
    query = {};
    query.query = "use";
    query.wholeWord = true;
    QVERIFY(std::get<ProjectSearchResult>(ProjectSearch::run(root, query)).matches.isEmpty());

    // An invalid pattern fails before anything is read.
    query = {};
    query.query = "(";
    query.isRegex = true;
    QCOMPARE(std::get<QString>(ProjectSearch::run(root, query)), QString("Invalid regular expression."));

    // A cancelled token gives nothing.
    auto token = std::make_shared<ProjectSearchToken>();
    token->cancelled = true;
    query = {};
    query.query = "user";
    result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query, token));
    QVERIFY(result.matches.isEmpty());
    QVERIFY(!result.truncated);
}

void StudioUnits::searchLimits()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // 30 matches on one line: at most 20 are taken.
    writeFile(root + "/a.txt", QByteArray("x ").repeated(30) + "\n");
    // A long line: the preview is a window around the match.
    writeFile(root + "/b.txt", QByteArray(500, '-') + "needle" + QByteArray(500, '-') + "\n");
    ProjectSearchQuery query;
    query.query = "x";
    auto result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query));
    QCOMPARE(result.matches.size(), 20);
    query.maxResults = 5;
    result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query));
    QCOMPARE(result.matches.size(), 5);
    QVERIFY(result.truncated);

    query = {};
    query.query = "needle";
    result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query));
    QCOMPARE(result.matches.size(), 1);
    QCOMPARE(result.matches[0].preview.size(), 240);
    QCOMPARE(result.matches[0].column, 41);
    QCOMPARE(result.matches[0].preview.mid(40, 6), QString("needle"));

    // Only the capped part of a line is matched.
    query.lineLengthCap = 400;
    QVERIFY(std::get<ProjectSearchResult>(ProjectSearch::run(root, query)).matches.isEmpty());

    // A search past its deadline stops, truncated.
    query = {};
    query.query = "x";
    query.deadlineMs = -1;
    result = std::get<ProjectSearchResult>(ProjectSearch::run(root, query));
    QVERIFY(result.truncated);
    QVERIFY(result.matches.isEmpty());
}

void StudioUnits::token()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/devtools";
    const auto made = ZenkDevtools::ensureToken(folder);
    QVERIFY2(made, made ? "" : qPrintable(made.error()));
    QCOMPARE(made->size(), 64);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(folder + "/token").constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 0777), 0600);
    // Made once: the same token again.
    QCOMPARE(*ZenkDevtools::ensureToken(folder), *made);
    QCOMPARE(ZenkDevtools::readToken(folder + "/token"), std::optional<QString>(*made));

    // A file others can read is not trusted, and is replaced by a fresh token.
    ::chmod(QFile::encodeName(folder + "/token").constData(), 0644);
    QCOMPARE(ZenkDevtools::readToken(folder + "/token"), std::nullopt);
    const auto fresh = ZenkDevtools::ensureToken(folder);
    QVERIFY(fresh);
    QVERIFY(*fresh != *made);
    QCOMPARE(::stat(QFile::encodeName(folder + "/token").constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 0777), 0600);

    // A link in its place is not followed.
    QFile::remove(folder + "/token");
    writeFile(dir.path() + "/elsewhere", QByteArray(64, 'a'));
    ::chmod(QFile::encodeName(dir.path() + "/elsewhere").constData(), 0600);
    QVERIFY(QFile::link(dir.path() + "/elsewhere", folder + "/token"));
    QCOMPARE(ZenkDevtools::readToken(folder + "/token"), std::nullopt);
}

void StudioUnits::sidecarEnvironment()
{
    // The run has a private HOME: the base folder lies inside it.
    QVERIFY(QDir::homePath().startsWith(qEnvironmentVariable("ZENK_TEST_ROOT")));
    const Environment env = ZenkDevtools::environment({{"PATH", "/old"}, {"KEEP", "1"}}, QString("/login/bin:/usr/bin"));
    QCOMPARE(env.value("TESSARINE_HOST"), QString("127.0.0.1"));
    QCOMPARE(env.value("TESSARINE_PORT"), QString("4421"));
    QCOMPARE(env.value("TESSARINE_SESSION_RUNS"), QString("1"));
    QCOMPARE(env.value("KEEP"), QString("1"));
    const QString data = env.value("TESSARINE_DATA_DIR");
    QVERIFY(data.endsWith("/devtools/"));
    QCOMPARE(ZenkDevtools::tokenPath(), data + "token");
    // The product's folders first, then the login PATH; without one, the usual folders.
    QVERIFY(env.value("PATH").endsWith(":/login/bin:/usr/bin"));
    QVERIFY(env.value("PATH").startsWith(ZenkDevtools::programPath().section('/', 0, -2)));
    const QString fallback = ZenkDevtools::environment({}, std::nullopt).value("PATH");
    QVERIFY(fallback.contains(QDir::homePath() + "/.local/bin:"));
    QVERIFY(fallback.endsWith(":/usr/bin:/bin:/usr/sbin:/sbin"));
}

void StudioUnits::workspaceInfoOutput()
{
    const QByteArray output = "Reading workspaces...\n"
                              "{\"defaults\":{\"database\":\"shop_db\"},\"unserved\":[{\"path\":\"/w/a\",\"branch\":\"\","
                              "\"name\":\"a\",\"head\":\"abc1234\",\"detached\":true,\"host\":\"a.shop\",\"url\":\"http://a.shop.test\","
                              "\"serve_url\":\"http://x\"}]}\n";
    const WorkspaceInfo info = WorkspaceInfo::fromCliOutput(QString::fromUtf8(output));
    QCOMPARE(info.databaseDefault, std::optional<QString>("shop_db"));
    QCOMPARE(info.unserved.size(), 1);
    QCOMPARE(info.unserved[0].head, std::optional<QString>("abc1234"));
    QVERIFY(info.unserved[0].detached);
    QCOMPARE(info.unserved[0].serveUrl, QString("http://x"));
    // One entry the tool got wrong spoils the list, not the database default.
    const WorkspaceInfo spoiled = WorkspaceInfo::fromCliOutput(
        "{\"defaults\":{\"database\":\"shop_db\"},\"unserved\":[{\"branch\":\"no path\"}]}\n");
    QCOMPARE(spoiled.databaseDefault, std::optional<QString>("shop_db"));
    QVERIFY(spoiled.unserved.isEmpty());
    QCOMPARE(WorkspaceInfo::fromCliOutput("no json here\n"), WorkspaceInfo{});
    QCOMPARE(WorkspaceInfo::fromCliOutput("{\"defaults\":{\"database\":5}}"), WorkspaceInfo{});
}

void StudioUnits::workspaceInfoByArgv()
{
    QTemporaryDir dir;
    // A stand-in tool that records its arguments, one per line, and answers.
    const QString tool = dir.path() + "/zenk";
    writeFile(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                    "echo '{\"defaults\":{\"database\":\"d\"},\"unserved\":[]}'\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A folder name full of shell syntax: it must arrive as one argument and run nothing.
    const QString folder = dir.path() + "/shop \"$(touch pwned)\" `touch pwned2`;touch pwned3";
    QDir().mkpath(folder);
    // Without worktrees or a zenk.yml the tool is not asked.
    QCOMPARE(readWorkspaceInfo(tool, folder), WorkspaceInfo{});
    QVERIFY(!QFileInfo::exists(dir.path() + "/args"));
    writeFile(folder + "/zenk.yml", "name: shop\n");
    QCOMPARE(readWorkspaceInfo(tool, folder).databaseDefault, std::optional<QString>("d"));
    QCOMPARE(QString::fromUtf8(readFile(dir.path() + "/args")).split('\n', Qt::SkipEmptyParts),
             QStringList({"workspace:info", folder, "--json"}));
    for (const QString& name : {"pwned", "pwned2", "pwned3"}) {
        QVERIFY(!QFileInfo::exists(dir.path() + "/" + name));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/" + name));
    }
}

void StudioUnits::runningWorkPhrases_data()
{
    QTest::addColumn<int>("agents");
    QTest::addColumn<int>("terminals");
    QTest::addColumn<QStringList>("sites");
    QTest::addColumn<QStringList>("phrases");
    QTest::newRow("nothing") << 0 << 0 << QStringList() << QStringList();
    QTest::newRow("all three") << 2 << 1 << QStringList{"blog"}
                               << QStringList{"2 agent runs", "1 terminal", "the dev server of blog"};
    QTest::newRow("one agent, terminals") << 1 << 3 << QStringList() << QStringList{"1 agent run", "3 terminals"};
    QTest::newRow("two sites") << 0 << 0 << QStringList{"a", "b"} << QStringList{"the dev servers of a and b"};
    QTest::newRow("three sites") << 0 << 0 << QStringList{"a", "b", "c"} << QStringList{"the dev servers of a, b and c"};
    QTest::newRow("five sites") << 0 << 0 << QStringList{"a", "b", "c", "d", "e"} << QStringList{"5 dev servers"};
    QTest::newRow("negative counts") << -1 << -2 << QStringList() << QStringList();
}

void StudioUnits::runningWorkPhrases()
{
    QFETCH(int, agents);
    QFETCH(int, terminals);
    QFETCH(QStringList, sites);
    QFETCH(QStringList, phrases);
    QCOMPARE(runningwork::parts(agents, terminals, sites), phrases);
}

void StudioUnits::runningWorkSummary()
{
    // The sidecar counts the sessions' runners among its terminals.
    QCOMPARE(runningwork::summary({0, {}, 4}, runningwork::SidecarStatus{3, 0}), QStringList());
    QCOMPARE(runningwork::summary({0, {"blog"}, 1}, runningwork::SidecarStatus{3, 0}),
             (QStringList{"2 terminals", "the dev server of blog"}));
    // The larger of the two agent counts.
    QCOMPARE(runningwork::summary({1, {}, 0}, runningwork::SidecarStatus{0, 2}), QStringList{"2 agent runs"});
    QCOMPARE(runningwork::summary({3, {}, 0}, runningwork::SidecarStatus{0, 2}), QStringList{"3 agent runs"});
    // An unreachable sidecar: the sessions' own count, no terminals.
    QCOMPARE(runningwork::summary({1, {"a"}, 2}, std::nullopt), (QStringList{"1 agent run", "the dev server of a"}));
}

void StudioUnits::sidecarStatusBody()
{
    const auto status = runningwork::parseSidecarStatus(R"({"ptys":2,"runningAgents":1,"clients":1})");
    QVERIFY(status);
    QCOMPARE(status->ptys, 2);
    QCOMPARE(status->runningAgents, 1);
    QVERIFY(!runningwork::parseSidecarStatus("not json"));
    QVERIFY(!runningwork::parseSidecarStatus(R"({"ptys":"2","runningAgents":1})"));
    QVERIFY(!runningwork::parseSidecarStatus(R"([1,2])"));
    // No listener on the port: nothing is sent and there is no status.
    QVERIFY(!runningwork::fetchSidecarStatus(zenk::test::freePort(), QStringLiteral("t"), 500));
}

void StudioUnits::dumpEntries_data()
{
    QTest::addColumn<QByteArray>("dumps");   // a JSON array, oldest first
    QTest::addColumn<bool>("hideSessionQueries");
    QTest::addColumn<QString>("text");
    const QString rule = QStringLiteral("\u2500\u2500");
    const QString head = rule + " request c3d4e5 at 2026-01-02 10:00:00 UTC " + rule;
    QTest::newRow("no dumps") << QByteArray("[]") << true
                              << "Runtime context is on, but Zenk has not seen a request from shop yet. Load the page (or "
                                 "run the queue job), then try again.";
    QTest::newRow("one request, its last six characters")
        << QByteArray(R"j([{"request_id":"a1b2c3d4e5","date":"2026-01-02 10:00:00","payload_type":"log","data":{"message":"one"}},
                        {"request_id":"a1b2c3d4e5","date":"2026-01-02 10:00:00","payload_type":"log","location":"/srv/shop/a.php:3","data":{"message":"two"}}])j")
        << true << head + "\n[log]\none\n[log] /srv/shop/a.php:3\ntwo";
    QTest::newRow("short id, no id, blocks A B A")
        << QByteArray(R"j([{"request_id":"abc","date":"d1","payload_type":"log","data":{"message":"a"}},
                        {"date":"d2","payload_type":"log","data":{"message":"b"}},
                        {"request_id":"abc","date":"d3","payload_type":"log","data":{"message":"c"}}])j")
        << true
        << rule + " request abc at d1 UTC " + rule + "\n[log]\na\n\n" + rule + " request  at d2 UTC " + rule + "\n[log]\nb\n\n"
               + rule + " request abc at d3 UTC " + rule + "\n[log]\nc";
    QTest::newRow("dump decoded with its variable")
        << QByteArray(R"j([{"request_id":"r","date":"d","payload_type":"dump","payload_name":"dump","data":{"cli_content":"Hello+world%21","variable_name":"x"}}])j")
        << true << rule + " request r at d UTC " + rule + "\n[dump]\n$x = Hello world!";
    QTest::newRow("queries: whole, fraction, no time")
        << QByteArray(R"j([{"request_id":"r","date":"d","payload_type":"executed_query","payload_name":"query","data":{"sql":"select 1","time":3,"connection_name":"mysql"}},
                        {"request_id":"r","date":"d","payload_type":"executed_query","payload_name":"query","data":{"sql":"select 1","time":"2.5","connection_name":"mysql"}},
                        {"request_id":"r","date":"d","payload_type":"executed_query","payload_name":"query","data":{"sql":"select 1","connection_name":"mysql"}}])j")
        << true
        << rule + " request r at d UTC " + rule
               + "\n[query]\nselect 1\n-- 3 ms on mysql\n[query]\nselect 1\n-- 2.50 ms on mysql\n[query]\nselect 1";
    QTest::newRow("log level, other payload keys sorted")
        << QByteArray(R"j([{"request_id":"r","date":"d","payload_type":"log","data":{"level":"error","message":"Boom"}},
                        {"request_id":"r","date":"d","payload_type":"job","data":{"queue":"default","class":"App\\Jobs\\Mail"}},
                        {"request_id":"r","date":"d","payload_type":"event","data":{}}])j")
        << true << rule + " request r at d UTC " + rule + "\n[log]\nERROR: Boom\n[job]\nclass: App\\Jobs\\Mail\nqueue: default\n[event]";
    QTest::newRow("session queries hidden")
        << QByteArray(R"j([{"request_id":"r","date":"d","payload_type":"executed_query","data":{"sql":"select * from \"sessions\" where \"id\" = ?","time":1.5}},
                        {"request_id":"r","date":"d","payload_type":"executed_query","data":{"sql":"update sessions set payload = ?","time":2,"via":"Session"}},
                        {"request_id":"s","date":"d","payload_type":"executed_query","data":{"sql":"insert into vistrel_entries values (?)","time":1.5}}])j")
        << true
        << rule + " request r at d UTC " + rule + "\n\u2026 2 session/monitoring queries hidden (3.5 ms)\n\n" + rule
               + " request s at d UTC " + rule + "\n\u2026 1 session/monitoring query hidden (1.5 ms)";
    QTest::newRow("session queries listed when asked for by kind")
        << QByteArray(R"j([{"request_id":"r","date":"d","payload_type":"executed_query","data":{"sql":"select * from sessions","time":1.5}}])j")
        << false << rule + " request r at d UTC " + rule + "\n[executed_query]\nselect * from sessions\n-- 1.50 ms";
    QTest::newRow("HTML dump")
        << QByteArray(R"j([{"request_id":"r","date":"d","payload_type":"dump","data":{"content":"<pre class=sf-dump><script>Sfdump(1)</script><span>&lt;b&gt;bold&lt;/b&gt; &amp;amp;</span></pre>"}}])j")
        << true << rule + " request r at d UTC " + rule + "\n[dump]\n<b>bold</b> &amp;";
}

void StudioUnits::dumpEntries()
{
    QFETCH(QByteArray, dumps);
    QFETCH(bool, hideSessionQueries);
    QFETCH(QString, text);
    QList<QJsonObject> list;
    const QJsonDocument doc = QJsonDocument::fromJson(dumps);
    QVERIFY(doc.isArray());
    for (const QJsonValue& v : doc.array()) list.append(v.toObject());
    QCOMPARE(dumpview::render(list, "shop", false, nullptr, hideSessionQueries), text);
}

void StudioUnits::dumpEntriesFoldAFindingsQueries()
{
    // Cuts count characters, not bytes or code units.
    QCOMPARE(dumpview::cut(QString(5000, u'x'), 4000), QString(4000, u'x') + "\u2026 [1000 more characters]");
    QCOMPARE(dumpview::cut(QString("e\u0301e\u0301e\u0301"), 2), QString("e\u0301e\u0301") + "\u2026 [1 more characters]");

    // Six queries of one N+1 in a request the insights pipeline has closed: three shown
    // with the finding's badge, the rest folded with their time.
    RequestInsightsStore store({}, [n = 0]() mutable { return qint64(++n); });
    QList<QJsonObject> queries;
    for (int i = 1; i <= 6; ++i) {
        QJsonObject q = zenk::test::queryPayload("select * from users where id = ?", QJsonArray{i}, 2);
        q.insert("request_id", "req-n1");
        q.insert("date", "2026-01-02 10:00:00");
        queries.append(q);
    }
    store.ingest(zenk::test::batchOf("req-n1", zenk::test::webEnvelope(), queries), 1'700'000'000'000);
    store.sweep(1'700'000'100'000);
    const QString text = dumpview::render(queries, "shop", false, &store, true);
    const QString query = "[query] /srv/shop/app/Http/Controllers/OrderController.php:24 [N+1 \u00d76]\n"
                          "select * from users where id = ?\n-- 2 ms on sqlite\n";
    QCOMPARE(text, "\u2500\u2500 GET /orders \u2192 200 \u00b7 40 ms \u00b7 6 queries (12 ms DB) \u00b7 [N+1 \u00d76] \u00b7 "
                   "request req-n1 at 2026-01-02 10:00:00 UTC \u2500\u2500\n"
                       + query + query + query + "\u2026 3 more like this (6.0 ms)");
    // Without the summary nothing is folded.
    const QString plain = dumpview::render(queries, "shop", false, nullptr, true);
    QCOMPARE(plain.count("select * from users where id = ?"), 6);
    QVERIFY(!plain.contains("more like this"));
}

void StudioUnits::insightsToolReadings()
{
    using insightstool::View;
    QCOMPARE(insightstool::parseView(QJsonValue()), View::entries);
    QCOMPARE(insightstool::parseView(QString(" \tIssues\u00a0")), View::issues);
    QCOMPARE(insightstool::parseView(QString("")), View::entries);
    QCOMPARE(insightstool::parseView(QString("issues\n")), View::unknown);   // a line break is no blank
    QCOMPARE(insightstool::parseView(QString("errors")), View::unknown);
    QCOMPARE(insightstool::parseView(3), View::entries);                      // another type counts as absent
    const QList<QPair<QJsonValue, bool>> flags = {{true, true}, {false, false}, {1, true}, {1.7, true}, {2, false},
                                                   {QString("true"), true}, {QString("1"), true}, {QString("TRUE"), false},
                                                   {QString("yes"), false}, {QJsonValue(), false}};
    for (const auto& [value, expected] : flags) QCOMPARE(insightstool::flagValue(value), expected);

    // The worktree decides; without one only a single site with pages open does.
    const QList<insightstool::Candidate> candidates = {{"shop", QString("w1"), false}, {"blog", QString("w2"), true}};
    QCOMPARE(insightstool::pickCandidate(QString("w1"), candidates)->site, QString("shop"));
    QVERIFY(!insightstool::pickCandidate(QString("w9"), candidates));
    QCOMPARE(insightstool::pickCandidate(std::nullopt, candidates)->site, QString("blog"));
    QVERIFY(!insightstool::pickCandidate(std::nullopt, {{"a", {}, true}, {"b", {}, true}}));
    QVERIFY(!insightstool::pickCandidate(QString(), {{"a", {}, false}}));

    const QJsonObject definition = insightstool::toolDefinition();
    QCOMPARE(definition.value("name").toString(), QString("GetZenkInsights"));
    // A JSON Schema under "inputSchema", as MCP lists a tool; no argument is required.
    QCOMPARE(definition.keys(), (QStringList{"description", "inputSchema", "name"}));
    const QJsonObject schema = definition.value("inputSchema").toObject();
    QCOMPARE(schema.value("type").toString(), QString("object"));
    QVERIFY(!schema.contains("required"));
    const QJsonObject properties = schema.value("properties").toObject();
    QCOMPARE(properties.keys(), (QStringList{"after", "all_requests", "include_examples", "limit", "type", "view"}));
    QCOMPARE(properties.value("view").toObject().value("description").toString(), QString("\"entries\" (default) or \"issues\"."));
    QCOMPARE(properties.value("limit").toObject().value("type").toString(), QString("number"));
    QCOMPARE(properties.value("all_requests").toObject().value("type").toString(), QString("boolean"));
}

void StudioUnits::insightsToolKeepsLatestRequests_data()
{
    // Dumps as "<request><s if a session query>", oldest first.
    QTest::addColumn<QStringList>("dumps");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("byRequest");
    QTest::addColumn<int>("kept");   // the tail's length
    QTest::newRow("whole requests") << QStringList{"a", "a", "b", "b"} << 2 << true << 2;
    QTest::newRow("the oldest request cut") << QStringList{"a", "a", "b", "b"} << 3 << true << 3;
    QTest::newRow("session queries ride along") << QStringList{"a", "b", "bs", "b", "bs"} << 2 << true << 4;
    QTest::newRow("a hidden-only request counts one") << QStringList{"a", "b", "cs", "cs"} << 2 << true << 3;
    QTest::newRow("more room than dumps") << QStringList{"a", "b"} << 50 << true << 2;
    QTest::newRow("by entries") << QStringList{"a", "a", "b", "b"} << 3 << false << 3;
    QTest::newRow("limit zero") << QStringList{"a"} << 0 << true << 0;
}

void StudioUnits::insightsToolKeepsLatestRequests()
{
    QFETCH(QStringList, dumps);
    QFETCH(int, limit);
    QFETCH(bool, byRequest);
    QFETCH(int, kept);
    QList<QJsonObject> list;
    for (const QString& d : dumps) {
        const bool session = d.endsWith('s');
        list.append({{"request_id", d.left(1)},
                     {"payload_type", session ? "executed_query" : "log"},
                     {"data", session ? QJsonObject{{"sql", "select * from sessions"}} : QJsonObject{{"message", d}}}});
    }
    const QList<QJsonObject> tail = insightstool::keepLatestRequests(list, limit, byRequest);
    QCOMPARE(tail.size(), kept);
    QCOMPARE(tail, list.mid(list.size() - kept));
}

QTEST_GUILESS_MAIN(StudioUnits)
// Page events are outside input: only listed events pass, with their own properties and
// the widget's version, each a short plain text.
void StudioUnits::pageEventGate_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonValue>("props");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QVariantMap>("kept");
    const QString long48(48, u'a');
    QTest::newRow("own and version kept, others dropped")
        << "studio_commit"
        << QJsonValue(QJsonObject{{"route", "sidebar"}, {"action", "push"}, {"user", "x"}, {"widget_version", "1.2.3"}})
        << true << QVariantMap{{"route", "sidebar"}, {"action", "push"}, {"widget_version", "1.2.3"}};
    QTest::newRow("48 characters pass") << "studio_tab_opened" << QJsonValue(QJsonObject{{"tab", long48}}) << true
                                        << QVariantMap{{"tab", long48}};
    QTest::newRow("49 characters")
        << "studio_opened"
        << QJsonValue(QJsonObject{{"entry", long48 + "a"}}) << true << QVariantMap{};
    QTest::newRow("blank") << "studio_opened" << QJsonValue(QJsonObject{{"entry", "a b"}}) << true << QVariantMap{};
    QTest::newRow("slash") << "studio_opened" << QJsonValue(QJsonObject{{"entry", "a/b"}}) << true << QVariantMap{};
    QTest::newRow("number") << "studio_opened" << QJsonValue(QJsonObject{{"entry", 3}}) << true << QVariantMap{};
    QTest::newRow("empty") << "studio_opened" << QJsonValue(QJsonObject{{"entry", ""}}) << true << QVariantMap{};
    QTest::newRow("props not an object") << "studio_opened" << QJsonValue(QJsonArray{"entry"}) << true << QVariantMap{};
    QTest::newRow("event outside the list") << "studio_closed" << QJsonValue(QJsonObject{{"entry", "x"}}) << false
                                            << QVariantMap{};
    QTest::newRow("no event") << "" << QJsonValue() << false << QVariantMap{};
}

void StudioUnits::pageEventGate()
{
    QFETCH(QString, event);
    QFETCH(QJsonValue, props);
    QFETCH(bool, passes);
    QFETCH(QVariantMap, kept);
    const auto gated = sanitizedStudioEvent(event, props);
    QCOMPARE(gated.has_value(), passes);
    if (!gated) return;
    QCOMPARE(gated->name, event);
    QCOMPARE(gated->properties, kept);
}

#include "tst_studio_units.moc"

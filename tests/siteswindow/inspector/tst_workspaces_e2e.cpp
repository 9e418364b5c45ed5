// A workspace end to end: the inspector's store creates one of a served site with an empty
// database through the real zenk tool; nginx and PHP-FPM then serve it under its own host
// name from its own folder; a commit made in it is merged into the site's branch; deleting
// it removes its folder, its host and its registry entry.
#include "core/Paths.h"
#include "desktop/WorkspaceRegistry.h"
#include "services/ServicesManager.h"
#include "sites/SiteTool.h"
#include "siteswindow/inspector/SiteWorkspaces.h"
#include "startup/Zenk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

using namespace zenk;

namespace {

// Runs git in the folder and returns its trimmed standard output. The exit code and the error
// output are dropped, so a failed command shows only as missing text; the tests check the effect
// of a commit instead.
QString git(const QString &folder, const QStringList &args)
{
    QProcess p;
    // The options in front of args belong to git itself and must precede the subcommand. The
    // identity given here lets commits succeed on a machine without a configured git user.
    p.start(QStringLiteral("/usr/bin/git"),
            QStringList{"-C", folder, "-c", "user.email=t@e.test", "-c", "user.name=T"} + args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class WorkspacesE2eTest : public QObject
{
    Q_OBJECT

    test::ServiceStack m_stack;
    // Zero until initTestCase() has set up the stack, so page() gives usable addresses only after
    // that.
    quint16 m_httpPort = 0;
    QString m_site;

    // The site and its workspace share one port, so the host name alone decides which of them
    // answers.
    test::ProgramOutput page(const QString &host)
    {
        return test::fetch(QString("http://%1:%2/").arg(host).arg(m_httpPort));
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "dnsmasq", "php-fpm8.2", "curl", "openssl"});
        // error() is read only when the result converts to false; the same pattern guards each
        // result of the stack below.
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        const auto ready = m_stack.setUp({.phpVersions = {"8.2"}, .activeVersion = "8.2", .sitesPath = {}});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        Zenk::installCliTools();
        QVERIFY2(QFileInfo(Paths::binPath() + "zenk").isExecutable(), "the zenk tool was not installed");

        // Each copy says which folder it was served from.
        m_site = test::testRoot() + "/projects/shop";
        // __DIR__ is the public folder and dirname() its parent, so basename() yields the copy's
        // folder name: "from shop" for the site, another name for the workspace.
        QVERIFY(test::writeFile(m_site + "/public/index.php", "<?php echo 'from ', basename(dirname(__DIR__));"));
        // Written before "git add ." so that .env and the SQLite files stay out of the first
        // commit.
        QVERIFY(test::writeFile(m_site + "/.gitignore", ".env\ndatabase/*.sqlite\n"));
        QVERIFY(test::writeFile(m_site + "/.env", "DB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n"));
        // The branch name is fixed here because the merge check later reads the log of main,
        // whatever default git is configured with.
        git(m_site, {"init", "-q", "-b", "main"});
        git(m_site, {"add", "."});
        git(m_site, {"commit", "-q", "-m", "first"});
        SiteTool::runQuietly({"link", "shop"}, {m_site, {}});

        ServicesManager::shared().setUpServices();
        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        test::ProgramOutput parent;
        // The result of the wait is ignored on purpose: parent keeps the last answer, and the
        // check below prints it with nginx's log when the text never came.
        test::waitFor([&] {
            parent = page("shop.test");
            return parent.text.contains("from shop");
        }, 20000);
        QVERIFY2(parent.text.contains("from shop"), parent.text + "\n" + test::serviceLogs("Nginx").toUtf8());
    }

    void aWorkspaceIsServedMergedAndDeleted()
    {
        SiteWorkspacesStore store("shop", m_site, WorkspaceRegistry::filePath(), [] { return SiteTool::toolPath(); });
        store.create("empty");
        // The workspace can be listed before its creation has ended, so the waits go in order:
        // listed, creation no longer running, no error, then provisioned.
        QTRY_COMPARE_WITH_TIMEOUT(store.workspaces().size(), 1, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!WorkspaceCreates::shared().isRunning("shop"), 120000);
        QCOMPARE(WorkspaceCreates::shared().error("shop"), std::nullopt);
        // The comma expression rereads the workspaces on each poll before looking at the first
        // one. first() needs a non-empty list, which the size check above established.
        QTRY_VERIFY_WITH_TIMEOUT((store.refreshWorkspaces(), !store.workspaces().first().isProvisioning()), 60000);
        // A copy, so its path and site name can still be used after the workspace is deleted.
        const SiteWorkspace w = store.workspaces().first();
        QCOMPARE(w.createdBy, QStringLiteral("inspector"));
        QCOMPARE(w.databaseMode, std::optional<QString>("empty"));
        // The name ends in the parent's, so the host becomes "<name>.shop.test" once ".test" is
        // appended.
        QVERIFY(w.site.endsWith(".shop"));
        const QByteArray servedFrom = "from " + QFileInfo(w.path).fileName().toUtf8();

        // Its own host name, answered by nginx from the workspace's folder.
        test::ProgramOutput served;
        test::waitFor([&] {
            served = page(w.site + ".test");
            return served.text.contains(servedFrom);
        }, 20000);
        QVERIFY2(served.text.contains(servedFrom), served.text + "\n" + test::serviceLogs("Nginx").toUtf8());
        // The parent must still answer from its own folder while the workspace is served.
        QVERIFY(page("shop.test").text.contains("from shop"));

        // A commit of the workspace reaches the site's branch.
        QVERIFY(test::writeFile(w.path + "/feature.txt", "made in the workspace"));
        git(w.path, {"add", "feature.txt"});
        git(w.path, {"commit", "-q", "-m", "workspace feature"});
        QProcess merge;
        merge.setWorkingDirectory(m_site);
        // Error output is joined in so that a failed merge prints its whole message in the check
        // below.
        merge.setProcessChannelMode(QProcess::MergedChannels);
        merge.start(SiteTool::toolPath(), {"workspace:merge", w.site, "--json"});
        QVERIFY(merge.waitForFinished(60000));
        const QString mergeOutput = QString::fromUtf8(merge.readAll());
        QVERIFY2(merge.exitCode() == 0, qPrintable(mergeOutput));
        // The file shows that the site's working folder was updated; the log shows that the commit
        // is reachable from main. Either could hold without the other.
        QVERIFY(QFileInfo::exists(m_site + "/feature.txt"));
        QVERIFY(git(m_site, {"log", "--format=%s", "main"}).contains("workspace feature"));

        store.deleteWorkspace(w.site);
        QTRY_VERIFY_WITH_TIMEOUT(store.workspaces().isEmpty(), 60000);
        QVERIFY(!QFileInfo::exists(w.path));
        QVERIFY(WorkspaceRegistry::workspaces("shop").isEmpty());
        QVERIFY(!QFileInfo::exists(Paths::kestroConfigPath() + "Sites/" + w.site));
        test::ProgramOutput after;
        test::waitFor([&] {
            after = page(w.site + ".test");
            // Any answer without the workspace's text ends the wait, including an empty one from a
            // failed request.
            return !after.text.contains(servedFrom);
        }, 20000);
        QVERIFY2(!after.text.contains(servedFrom), after.text.constData());
    }

    void cleanupTestCase() { m_stack.stop(); }
};

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so this must come first;
    // no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    test::useDataHomeWithBlank();
    WorkspacesE2eTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_workspaces_e2e.moc"

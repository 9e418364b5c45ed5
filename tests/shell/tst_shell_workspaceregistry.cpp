// The application's side of workspaces.json: lookups, removal, and the folder watch that
// tells the owner when the file's bytes change.
#include "desktop/WorkspaceRegistry.h"

#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace zenk;

namespace {

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray entry(const QString& site, const QString& parent)
{
    return QStringLiteral(R"({"name":"n","site":"%1","url":"u","path":"/p/%1","parent_site":"%2","parent_path":"/s",
        "branch":"b","secured":false,"full_clone":false,"created_by":"cli"})")
        .arg(site, parent)
        .toUtf8();
}

QByteArray file(const QList<QByteArray>& entries) { return "{\"workspaces\":[" + entries.toList().join(',') + "]}"; }

} // namespace

class ShellWorkspaceRegistryTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QDir(Paths::kestroConfigPath()).removeRecursively();
        QDir().mkpath(Paths::kestroConfigPath());
    }

    void lookupsFollowFileOrderAndExactNames()
    {
        QVERIFY(WorkspaceRegistry::workspaceSites().isEmpty());
        QCOMPARE(WorkspaceRegistry::workspace("a.shop"), std::nullopt);
        QVERIFY(write(WorkspaceRegistry::filePath(),
                      file({entry("a.shop", "shop"), entry("b.blog", "blog"), entry("a.shop", "other"), entry("c.shop", "shop")})));
        QCOMPARE(WorkspaceRegistry::workspace("a.shop")->parentSite, QStringLiteral("shop"));
        QCOMPARE(WorkspaceRegistry::workspace("A.shop"), std::nullopt);
        QCOMPARE(WorkspaceRegistry::workspaceSites(), (QSet<QString>{"a.shop", "b.blog", "c.shop"}));
        QStringList shop;
        for (const auto& w : WorkspaceRegistry::workspaces("shop"))
            shop << w.site;
        QCOMPARE(shop, (QStringList{"a.shop", "c.shop"}));

        QVERIFY(WorkspaceRegistry::remove("a.shop"));
        QCOMPARE(WorkspaceRegistry::workspaceSites(), (QSet<QString>{"b.blog", "c.shop"}));
    }

    void anUnreadableFileReadsAsNoWorkspacesAndSurvivesRemove()
    {
        const QByteArray broken = "{}";
        QVERIFY(write(WorkspaceRegistry::filePath(), broken));
        QCOMPARE(WorkspaceRegistry::load(), std::nullopt);
        QVERIFY(WorkspaceRegistry::workspaceSites().isEmpty());
        QVERIFY(!WorkspaceRegistry::remove("a.shop"));
        QFile f(WorkspaceRegistry::filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), broken);
    }

    void theWatchReportsByteChangesOnly()
    {
        QVERIFY(write(WorkspaceRegistry::filePath(), file({entry("a.shop", "shop")})));
        WorkspaceRegistryWatcher watcher;
        int calls = 0;
        watcher.onChange = [&] { ++calls; };
        QSignalSpy changed(&watcher, &WorkspaceRegistryWatcher::changed);
        watcher.startWatching();

        // Another file of the folder, and the registry rewritten with the same bytes.
        QVERIFY(write(Paths::kestroConfigPath() + "config.json", "{}"));
        QVERIFY(write(WorkspaceRegistry::filePath(), file({entry("a.shop", "shop")})));
        QTest::qWait(400);
        QCOMPARE(calls, 0);

        // A replace by rename, as the tool and the application write.
        QVERIFY(WorkspaceRegistry::save({}));
        QTRY_COMPARE(calls, 1);
        QVERIFY(QFile::remove(WorkspaceRegistry::filePath()));
        QTRY_COMPARE(calls, 2);
        QVERIFY(write(WorkspaceRegistry::filePath(), file({})));
        QTRY_COMPARE(calls, 3);
        QCOMPARE(changed.size(), 3);
    }
};

QTEST_GUILESS_MAIN(ShellWorkspaceRegistryTest)
#include "tst_shell_workspaceregistry.moc"

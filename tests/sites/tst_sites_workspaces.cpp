// workspaces.json: the record's codec, the registry's reads, the locked atomic replace
// and the watch of its folder.
#include "SitesFixture.h"

#include "sites/SiteWorkspace.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace zenk;
using namespace sitestest;

namespace {

QString registryFile() { return kestro() + QStringLiteral("/workspaces.json"); }

// The ten keys an entry cannot do without. Tests add keys by replacing "}", which changes every
// occurrence, so the text must keep exactly one closing brace: no nested object here.
const QByteArray minimalEntry = R"({"name":"feat","site":"feat.shop","url":"http://feat.shop.test","path":"/w/feat",
"parent_site":"shop","parent_path":"/s/shop","branch":"feat","secured":false,"full_clone":false,"created_by":"cli"})";

SiteWorkspace sample(const QString& site, const QString& parent = QStringLiteral("shop"))
{
    SiteWorkspace w;
    w.name = site.section(QLatin1Char('.'), 0, 0);
    w.site = site;
    w.url = QStringLiteral("https://%1.test").arg(site);
    w.path = QStringLiteral("/w/") + site;
    w.parentSite = parent;
    w.parentPath = QStringLiteral("/s/") + parent;
    w.branch = w.name;
    w.createdBy = QStringLiteral("test");
    return w;
}

// The pattern has to match the names the registry's writer gives its temporary files; if those
// change, this list is empty whatever is left behind. Hidden files are included.
QStringList leftoverTemporaries()
{
    return QDir(kestro()).entryList({QStringLiteral("workspaces.json.*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

class SitesWorkspacesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetTree(); }

    // Each row pairs a file's bytes with the number of entries load() must return. One bad entry
    // makes the whole file unreadable instead of being skipped, so a damaged registry cannot pass
    // for a shorter one.
    void filesReadAsTheirContentsSay_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // null: no file at all
        QTest::addColumn<int>("count");        // -1: unreadable
        // No file means an empty registry, while a file that exists without the "workspaces" key
        // is an error.
        QTest::newRow("missing file") << QByteArray() << 0;
        QTest::newRow("empty list") << QByteArray(R"({"workspaces":[]})") << 0;
        QTest::newRow("no workspaces key") << QByteArray("{}") << -1;
        QTest::newRow("not json") << QByteArray("{\"workspaces\":[") << -1;
        QTest::newRow("entry lacks branch")
            << QByteArray(R"({"workspaces":[)" + QByteArray(minimalEntry).replace(R"("branch":"feat",)", "") + "]}") << -1;
        // The text "true" is not accepted as a boolean: types are checked, not converted.
        QTest::newRow("secured as a text")
            << QByteArray(R"({"workspaces":[)" + QByteArray(minimalEntry).replace(R"("secured":false)", R"("secured":"true")") +
                          "]}")
            << -1;
        QTest::newRow("pid not a whole number")
            << QByteArray(R"({"workspaces":[)" + QByteArray(minimalEntry).replace("}", R"(,"provisioning_pid":1.5})") + "]}")
            << -1;
        QTest::newRow("one entry, unknown keys ignored")
            << QByteArray(R"({"workspaces":[)" + QByteArray(minimalEntry).replace("}", R"(,"extra":{"x":1}})") + "]}") << 1;
        QTest::newRow("camel-case keys")
            << QByteArray(R"({"workspaces":[{"name":"a","site":"a.shop","url":"u","path":"/p","parentSite":"shop",
               "parentPath":"/s","branch":"a","secured":true,"fullClone":true,"createdBy":"mcp","databaseMode":"clone"}]})")
            << 1;
    }

    void filesReadAsTheirContentsSay()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        // isNull() and not isEmpty(): only a default-constructed QByteArray means "write no file",
        // so a row with "" would still create an empty one.
        if (!bytes.isNull())
            QVERIFY(writeText(registryFile(), bytes));
        const auto list = workspacefile::load(registryFile());
        // For -1 the list must have no value at all, which is different from a list with no
        // entries.
        QCOMPARE(list.has_value(), count >= 0);
        if (list)
            QCOMPARE(list->size(), count);
    }

    // Reads the same fields from both spellings, once through decodeFile() for a whole file and
    // once through decode() for a single entry's object.
    void camelAndSnakeKeysFillTheSameFields()
    {
        const auto snake = workspacefile::decodeFile(
            R"({"workspaces":[)" + QByteArray(minimalEntry).replace("}", R"(,"database_mode":"clone","provisioning_pid":42})") +
            "]}");
        // Checked first because at(0) on an empty list would abort the test program.
        QVERIFY(snake && snake->size() == 1);
        QCOMPARE(snake->at(0).parentSite, QStringLiteral("shop"));
        QCOMPARE(snake->at(0).parentPath, QStringLiteral("/s/shop"));
        QCOMPARE(snake->at(0).databaseMode, std::optional<QString>(QStringLiteral("clone")));
        QCOMPARE(snake->at(0).provisioningPid, std::optional<qint32>(42));
        // A key that is not in the file leaves its optional unset, not an empty string.
        QCOMPARE(snake->at(0).baseBranch, std::nullopt);
        const auto camel = workspacefile::decode(QJsonDocument::fromJson(R"({"name":"a","site":"a.shop","url":"u",
            "path":"/p","parentSite":"shop","parentPath":"/s","branch":"a","secured":true,"fullClone":true,
            "createdBy":"mcp","devtoolsWorktreeId":"wt1"})").object());
        QVERIFY(camel);
        QCOMPARE(camel->fullClone, true);
        QCOMPARE(camel->devtoolsWorktreeId, std::optional<QString>(QStringLiteral("wt1")));
    }

    void keyNamesConvertBothWays_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::newRow("one word") << "name" << "name";
        QTest::newRow("two words") << "parentSite" << "parent_site";
        QTest::newRow("three words") << "devtoolsWorktreeId" << "devtools_worktree_id";
    }

    void keyNamesConvertBothWays()
    {
        QFETCH(QString, field);
        QFETCH(QString, key);
        QCOMPARE(workspacefile::toSnakeCase(field), key);
        QCOMPARE(workspacefile::fromSnakeCase(key), field);
        // A name without underscores comes back unchanged, so the conversion can be applied to a
        // key that is already camel-case.
        QCOMPARE(workspacefile::fromSnakeCase(field), field);
    }

    // `full` sets every optional field and `bare` none. A field added to SiteWorkspace should be
    // set in `full` too, or a codec that drops it goes unnoticed.
    void everyFieldSurvivesARoundTripAndEmptyOptionalsAreLeftOut()
    {
        SiteWorkspace full = sample(QStringLiteral("feat.shop"));
        full.baseBranch = QStringLiteral("main");
        full.baseCommit = QStringLiteral("abc");
        full.secured = true;
        full.phpVersion = QStringLiteral("8.2");
        full.fullClone = true;
        full.devtoolsWorktreeId = QStringLiteral("w");
        full.devtoolsRepoId = QStringLiteral("r");
        full.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        full.kind = QStringLiteral("worktree");
        full.databaseMode = QStringLiteral("empty");
        full.databaseName = QStringLiteral("shop_feat");
        full.databaseDriver = QStringLiteral("sqlite");
        full.status = QStringLiteral("provisioning");
        full.provisioningPid = 1234;
        const SiteWorkspace bare = sample(QStringLiteral("bare.shop"));
        const QByteArray bytes = workspacefile::encodeFile({full, bare});
        QCOMPARE(workspacefile::decodeFile(bytes), (QList<SiteWorkspace>{full, bare}));
        const QJsonObject written = workspacefile::encode(full);
        // Ten required keys plus the twelve optional ones set above.
        QCOMPARE(written.size(), 22);
        QCOMPARE(written.value("parent_path").toString(), QStringLiteral("/s/shop"));
        QCOMPARE(written.value("provisioning_pid").toInt(), 1234);
        const QJsonObject bareWritten = workspacefile::encode(bare);
        // QJsonObject returns its keys sorted, hence the alphabetical list. The two booleans are
        // written even when false; only unset optionals are left out.
        QCOMPARE(bareWritten.keys(), (QStringList{"branch", "created_by", "full_clone", "name", "parent_path",
                                                  "parent_site", "path", "secured", "site", "url"}));
        QVERIFY2(!bytes.contains("\\/"), "slashes are written as they are");
        QVERIFY2(bytes.contains("\n    "), "the file is pretty-printed");
    }

    // The two functions treat an unknown mode differently: databasePayload() reports the stored
    // text as it is, while resolvedWorkspaceDatabaseMode() falls back to "shared".
    void databasePayloadAndModeResolution()
    {
        SiteWorkspace w = sample(QStringLiteral("a.shop"));
        QCOMPARE(w.databasePayload(), (QJsonObject{{"mode", "shared"}, {"name", QJsonValue::Null}, {"driver", QJsonValue::Null}}));
        // Not a known mode, yet it must reach the payload unchanged; the driver is still unset and
        // stays null.
        w.databaseMode = QStringLiteral("oddity");
        w.databaseName = QStringLiteral("db");
        QCOMPARE(w.databasePayload(), (QJsonObject{{"mode", "oddity"}, {"name", "db"}, {"driver", QJsonValue::Null}}));

        struct Case { QString requested; std::optional<QString> projectDefault; QString expected; };
        // An empty request takes the project's default, and a usable request wins over it: "empty"
        // beats "clone". Matching is case-sensitive, so "Clone" ends as "shared", as does the
        // unknown default "sqlite".
        const QList<Case> cases = {
            {"", std::nullopt, "shared"},
            {"", QStringLiteral("clone"), "clone"},
            {"Clone", std::nullopt, "shared"},
            {"", QString(), "shared"},
            {"empty", QStringLiteral("clone"), "empty"},
            {"", QStringLiteral("sqlite"), "shared"},
        };
        for (const Case& c : cases)
            QCOMPARE(resolvedWorkspaceDatabaseMode(c.requested, c.projectDefault), c.expected);
    }

    // Needs both the "provisioning" status and a living process, so a record whose process has
    // died does not count as provisioning for good.
    void provisioningCountsOnlyWhileItsProcessLives()
    {
        SiteWorkspace w = sample(QStringLiteral("a.shop"));
        QVERIFY(!w.isProvisioning());
        w.status = QStringLiteral("provisioning");
        // The test's own process is the one pid certain to be alive here.
        w.provisioningPid = static_cast<qint32>(QCoreApplication::applicationPid());
        QVERIFY(w.isProvisioning());
        w.provisioningPid = 0x7ffffff0; // beyond pid_max: no such process
        QVERIFY(!w.isProvisioning());
        // The pid is alive again, so only the status can make this false.
        w.status = QStringLiteral("ready");
        w.provisioningPid = static_cast<qint32>(QCoreApplication::applicationPid());
        QVERIFY(!w.isProvisioning());
    }

    void updateRewritesPrettyJsonDroppingForeignKeysAndLeavesNoTemporary()
    {
        // Two entries, the first with a key the record does not know. Replacing "feat.shop"
        // changes the second one's site and url but leaves its name as "feat".
        QVERIFY(writeText(registryFile(), R"({"workspaces":[)" + QByteArray(minimalEntry).replace("}", R"(,"extra":1})") + "," +
                                              QByteArray(minimalEntry).replace("feat.shop", "other.shop") + "]}"));
        QVERIFY(workspacefile::update(registryFile(), [](QList<SiteWorkspace>& list) {
            // Matches no entry, so the list stays the same and the change in the file comes from
            // decoding and encoding it again.
            list.removeIf([](const SiteWorkspace& w) { return w.site == QLatin1String("not-listed"); });
        }));
        const QByteArray after = readText(registryFile());
        QVERIFY(!after.contains("extra"));
        QVERIFY(after.contains("\n"));
        QCOMPARE(workspacefile::load(registryFile())->size(), 2);
        QCOMPARE(leftoverTemporaries(), QStringList{});
    }

    // Reading the broken file as an empty list would let the next update wipe out what is in it,
    // so update() has to give up before writing.
    void anUndecodableFileIsNeverReplaced()
    {
        const QByteArray broken = R"({"workspaces":[{"site":"only-a-site"}]})";
        QVERIFY(writeText(registryFile(), broken));
        QString error;
        // The callback clears the list, so a write made in spite of the failed read would show as
        // changed bytes below.
        QVERIFY(!workspacefile::update(registryFile(), [](QList<SiteWorkspace>& list) { list.clear(); }, &error));
        QVERIFY(error.contains("cannot be read"));
        QCOMPARE(readText(registryFile()), broken);
    }

    void aFailedReplaceLeavesTheOldFileAndNoTemporary()
    {
        // The registry's name taken by a folder: rename(2) refuses to put a file there.
        QVERIFY(QDir().mkpath(registryFile()));
        QString error;
        // The failure must come back as false with a text, and the temporary file must be gone as
        // well.
        QVERIFY(!workspacefile::replace(registryFile(), {sample(QStringLiteral("a.shop"))}, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(registryFile()).isDir());
        QCOMPARE(leftoverTemporaries(), QStringList{});
    }

    // Writers in many threads, each with its own lock descriptor as separate processes
    // have: every entry added is there at the end.
    void lockedUpdatesFromManyWritersLoseNothing()
    {
        constexpr int writers = 4;
        constexpr int perWriter = 40;
        // Failures are counted in the threads and compared after the join, which keeps the Qt Test
        // macros on the main thread.
        std::atomic<int> failures = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < writers; ++t) {
            // `t` is copied because the loop changes it while the thread runs; `failures` can be a
            // reference because it outlives the join.
            threads.emplace_back([t, &failures] {
                for (int i = 0; i < perWriter; ++i) {
                    // Thread and step make each site unique, such as "w2-7.shop", so a missing
                    // entry can only be a lost update and not a clash of names.
                    const QString site = QStringLiteral("w%1-%2.shop").arg(t).arg(i);
                    if (!workspacefile::update(registryFile(), [&](QList<SiteWorkspace>& l) { l.append(sample(site)); }))
                        ++failures;
                    // Every odd step removes the entry it has just added, so removals and
                    // additions from different threads interleave on the same file.
                    if (i % 2 == 1 &&
                        !workspacefile::update(registryFile(), [&](QList<SiteWorkspace>& l) {
                            l.removeIf([&](const SiteWorkspace& w) { return w.site == site; });
                        }))
                        ++failures;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
        const auto list = workspacefile::load(registryFile());
        QVERIFY(list);
        // 4 writers add 40 entries each, 160 in all, and take the 20 odd ones back: 80 remain. An
        // update based on a stale read would lose an entry or bring a removed one back.
        QCOMPARE(list->size(), writers * perWriter / 2);
        // Takes the step number out of the site: "w2-6.shop" gives "6.shop" and then 6. Only even
        // steps may be left, which catches a wrong set of entries that happens to have the right
        // size.
        for (const SiteWorkspace& w : *list)
            QVERIFY2(w.site.section('-', 1).section('.', 0, 0).toInt() % 2 == 0, qPrintable(w.site));
    }
};

// A QCoreApplication is enough, so no display is needed. The .moc is included below because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(SitesWorkspacesTest)
#include "tst_sites_workspaces.moc"

// Node lines through nvm: ids, the "nvm ls node" parse, the cache merge, update checks
// and the install event handling (nvm's answers injected through the seams).
#include "tests/support/TestSupport.h"

#include "core/ShellEvent.h"
#include "platform/AppEvents.h"
#include "runtimes/NodeVersion.h"
#include "runtimes/NodeVersionManager.h"

#include <QMutex>
#include <QtTest>

using namespace zenk;

namespace {

// Keeps list order, so comparing the result checks the sorting of the lines as well as their
// contents.
QStringList versionsOf(const QList<NodeVersionPtr>& list)
{
    QStringList out;
    for (const auto& record : list)
        out.append(record->version());
    return out;
}

// Matches versionsOf() index by index: entry 2 here is the flag of version 2 there.
QList<bool> installedOf(const QList<NodeVersionPtr>& list)
{
    QList<bool> out;
    for (const auto& record : list)
        out.append(record->isInstalled());
    return out;
}

// Answers of "nvm version <id>" / "nvm version-remote <id>" by command suffix.
struct FakeNvm {
    // Guards both members below. answer() holds it for the whole lookup, and tests take it before
    // they fill answers.
    QMutex mutex;
    QMap<QString, QString> answers;  // "version 22" → "v22.11.0"
    // Keys in the order they were asked, including those with no answer, so its size is the number
    // of nvm queries made.
    QStringList asked;

    QString answer(const QString& command)
    {
        QMutexLocker lock(&mutex);
        // Everything after the first "nvm " with the quotes removed, so "nvm version-remote '22'"
        // looks up "version-remote 22". A command without "nvm " gives an empty key.
        const QString key = command.section("nvm ", 1).remove('\'');
        asked.append(key);
        // An unknown key yields an empty string, which stands for an nvm that printed nothing.
        return answers.value(key);
    }
};

} // namespace

class NodeVersionsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void id_data();
    void id();
    void detection_data();
    void detection();
    void emptyDetectionIsTheCatalogue();
    void mergeKeepsIdentity();
    void detectionWithoutAnswerKeepsItsReason();
    void applyRespectsBusyRecords();
    void updateCheck_data();
    void updateCheck();
    void updateCheckIsNotRepeatedWithoutForce();
    void installEvents();
    void managerPostsOneNotification();

private:
    // Shared by all test functions; the query runner reads it at call time, so a test only has to
    // change the answers.
    FakeNvm m_nvm;
};

void NodeVersionsTest::initTestCase()
{
    // Installed once for the whole run, unlike the list runner, which tests set and clear around
    // their own detections.
    NodeVersion::setQueryRunner([this](const QString& command) { return m_nvm.answer(command); });
}

// QtTest calls this after every test function and after every data row, so each row starts with no
// answers and a query count of zero.
void NodeVersionsTest::cleanup()
{
    QMutexLocker lock(&m_nvm.mutex);
    m_nvm.answers.clear();
    m_nvm.asked.clear();
}

void NodeVersionsTest::id_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("id");
    QTest::newRow("catalogue line") << "24.x" << "24";
    QTest::newRow("release") << "18.20.4" << "18";
    // Major 0 needs two parts, because 0.10 and 0.12 are separate lines; "0" alone would merge
    // them.
    QTest::newRow("zero major") << "0.12.18" << "0.12";
    // Without a dot there is no line to derive and the id is empty; a bare "0" in the next row is
    // the exception and stays "0".
    QTest::newRow("no dot") << "7" << "";
    QTest::newRow("bare zero") << "0" << "0";
}

void NodeVersionsTest::id()
{
    QFETCH(QString, version);
    QFETCH(QString, id);
    // The static helper and a constructed record must agree, since the id is what matches a
    // detected version to its line.
    QCOMPARE(NodeVersion::idOf(version), id);
    NodeVersion record(version);
    QCOMPARE(record.id(), id);
}

void NodeVersionsTest::detection_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QList<bool>>("installed");
    // 18.19.0 and 18.20.4 share id 18 and fold into one record showing 18.20.4. The alias line and
    // "system" add nothing, and lines without an installed version keep their "NN.x" placeholder.
    QTest::newRow("current, duplicates of a major, alias and system")
        << "->     v20.11.0 *\n       v18.19.0\n       v18.20.4\ndefault -> 20 (-> v20.11.0)\nsystem"
        << QStringList{"24.x", "22.x", "20.11.0", "18.20.4", "16.x"} << QList<bool>{false, false, true, true, false};
    // 14 has no catalogue entry, so it is added as a record of its own after 16.x, while 22.12.0
    // takes the place of 22.x.
    QTest::newRow("major outside the catalogue sorts into place")
        << "       v14.21.3\n->     v22.12.0 *"
        << QStringList{"24.x", "22.12.0", "20.x", "18.x", "16.x", "14.21.3"}
        << QList<bool>{false, true, false, false, false, true};
    QTest::newRow("zero major sorts last")
        << "       v0.12.18\n       v16.20.2"
        << QStringList{"24.x", "22.x", "20.x", "18.x", "16.20.2", "0.12.18"}
        << QList<bool>{false, false, false, false, true, true};
    // None of these lines names an installed version, although two of them look like aliases, so
    // the result equals the bare catalogue.
    QTest::newRow("N/A and noise ignored")
        << "            N/A\nlts/* -> lts/jod (-> N/A)\niojs -> N/A (default)"
        << QStringList{"24.x", "22.x", "20.x", "18.x", "16.x"} << QList<bool>{false, false, false, false, false};
}

void NodeVersionsTest::detection()
{
    QFETCH(QString, output);
    QFETCH(QStringList, versions);
    QFETCH(QList<bool>, installed);
    // Answers only the exact list command. If detection sent another one it would get empty
    // output, and the rows that expect installed versions would fail.
    NodeVersionManager::setListRunner([output](const QString& command) {
        return command == "nvm ls node" ? output : QString();
    });
    const auto result = NodeVersionManager::detectInstalledVersions();
    // Cleared before the comparisons, because a failing QCOMPARE returns at once and would leave
    // this row's runner in place for later tests.
    NodeVersionManager::setListRunner({});
    QCOMPARE(versionsOf(result), versions);
    QCOMPARE(installedOf(result), installed);
}

void NodeVersionsTest::emptyDetectionIsTheCatalogue()
{
    const auto result = NodeVersionManager::combineWithCatalogue(NodeVersionManager::parseInstalledVersions(""));
    // The lists hold smart pointers, so this compares identity: with nothing detected, the
    // catalogue's own records come back, not copies.
    QCOMPARE(result, NodeVersionManager::catalogue());
    QCOMPARE(versionsOf(result), (QStringList{"24.x", "22.x", "20.x", "18.x", "16.x"}));
}

// Runs two detections through the shared manager and checks that the second updates the records of
// the first instead of replacing them, so that holders of a record keep seeing current state.
void NodeVersionsTest::mergeKeepsIdentity()
{
    NodeVersionManager& manager = NodeVersionManager::shared();
    QString output = "       v14.21.3\n->     v20.11.0 *";
    // Captured by reference, so the assignment further down changes what the second detection
    // reads. The runner must be gone before output leaves scope.
    NodeVersionManager::setListRunner([&output](const QString&) { return output; });

    // An optional tells "callback not yet run" apart from "callback ran with an empty list".
    std::optional<QList<NodeVersionPtr>> first;
    manager.installedNodeVersions([&](const QList<NodeVersionPtr>& list) { first = list; });
    QVERIFY(test::waitFor([&] { return first.has_value(); }, 5000));
    QCOMPARE(versionsOf(*first), (QStringList{"24.x", "22.x", "20.11.0", "18.x", "16.x", "14.21.3"}));
    const NodeVersionPtr twenty = first->at(2);
    // A QObject's thread decides where its queued calls run, so records must belong to the
    // application thread wherever the output was parsed.
    QCOMPARE(twenty->thread(), QCoreApplication::instance()->thread());

    // 20 updated, 14 gone, 12 new.
    output = "->     v20.12.2 *\n       v12.22.12";
    std::optional<QList<NodeVersionPtr>> second;
    manager.installedNodeVersions([&](const QList<NodeVersionPtr>& list) { second = list; });
    QVERIFY(test::waitFor([&] { return second.has_value(); }, 5000));
    NodeVersionManager::setListRunner({});
    // 14 disappears completely because only its installation put it in the list; a catalogue line
    // would fall back to its placeholder.
    QCOMPARE(versionsOf(*second), (QStringList{"24.x", "22.x", "20.12.2", "18.x", "16.x", "12.22.12"}));
    QCOMPARE(second->at(2).get(), twenty.get());   // same object, fresh state applied
    // A line that did not change between the two detections keeps its object too.
    QCOMPARE(second->at(0).get(), first->at(0).get());
    QCOMPARE(manager.cachedInstalledNodeVersions(), *second);
}

// nvm that gives no answer (its login shell ran past its time limit) leaves the catalogue
// and the reason, which the next answered detection clears.
void NodeVersionsTest::detectionWithoutAnswerKeepsItsReason()
{
    NodeVersionManager& manager = NodeVersionManager::shared();
    std::expected<QString, QString> answer = std::unexpected(QString("your login shell (/bin/bash) did not finish in time (60 s)"));
    // The runner returns an expected value, so a detection that failed can be told from one that
    // found nothing. Other tests return a plain string, which converts to the success case.
    NodeVersionManager::setListRunner([&answer](const QString&) { return answer; });

    std::optional<QList<NodeVersionPtr>> failed;
    manager.installedNodeVersions([&](const QList<NodeVersionPtr>& list) { failed = list; });
    QVERIFY(test::waitFor([&] { return failed.has_value(); }, 5000));
    // The list is still usable after a failure: the bare catalogue, with every line shown as not
    // installed under its placeholder.
    QCOMPARE(versionsOf(*failed), (QStringList{"24.x", "22.x", "20.x", "18.x", "16.x"}));
    QCOMPARE(manager.lastDetectionFailure(), QString("your login shell (/bin/bash) did not finish in time (60 s)"));

    answer = QString("->     v20.11.0 *");
    std::optional<QList<NodeVersionPtr>> answered;
    manager.installedNodeVersions([&](const QList<NodeVersionPtr>& list) { answered = list; });
    QVERIFY(test::waitFor([&] { return answered.has_value(); }, 5000));
    NodeVersionManager::setListRunner({});
    QCOMPARE(versionsOf(*answered).at(2), QString("20.11.0"));
    QCOMPARE(manager.lastDetectionFailure(), QString());
}

void NodeVersionsTest::applyRespectsBusyRecords()
{
    NodeVersion fresh("20.12.2");
    fresh.setInstalled(true);

    // A changed version resets the check state.
    NodeVersion checked("20.11.0");
    // Needed for the check to run at all: a record that is not installed answers from its stored
    // flag without asking nvm.
    checked.setInstalled(true);
    {
        QMutexLocker lock(&m_nvm.mutex);
        // Local 20.11.0 against remote 20.12.2 makes an update available, which gives apply() some
        // state to reset.
        m_nvm.answers = {{"version 20", "v20.11.0"}, {"version-remote 20", "v20.12.2"}};
    }
    std::optional<bool> result;
    checked.checkForUpdates(true, [&](bool v) { result = v; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 5000));
    QVERIFY(checked.updateAvailable());
    QVERIFY(checked.hasCheckedForUpdates());
    checked.apply(fresh);
    QCOMPARE(checked.version(), QString("20.12.2"));
    // Both flags described 20.11.0. Keeping them after the move to 20.12.2 would offer an update
    // that is already there and hold back the next check.
    QVERIFY(!checked.updateAvailable());
    QVERIFY(!checked.hasCheckedForUpdates());

    // While an install runs the version shown is not overwritten; the flag still follows.
    NodeVersionManager::setListRunner([](const QString&) { return QString(); });
    NodeVersion busy("18.x");
    busy.install();  // marks it busy; the command itself goes to the user's shell
    QVERIFY(busy.isBusy());
    // Same id as the busy record, 18, as a detection finding the line halfway through the install
    // would deliver it.
    NodeVersion detected("18.20.4");
    detected.setInstalled(true);
    busy.apply(detected);
    QVERIFY(busy.isInstalled());
    QCOMPARE(busy.version(), QString("18.x"));
    // Without nvm in this shell the command fails by itself and ends the busy state.
    QVERIFY(test::waitFor([&] { return !busy.isBusy(); }, 15000));
    // Keeps the empty list runner in place a little longer for work that follows the end of the
    // command.
    QTest::qWait(500);
    NodeVersionManager::setListRunner({});
}

void NodeVersionsTest::updateCheck_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("available");
    QTest::newRow("newer remote") << "v22.11.0" << "v22.12.0" << "22.11.0" << true;
    QTest::newRow("same") << "v22.11.0" << "v22.11.0" << "22.11.0" << false;
    QTest::newRow("remote N/A") << "v22.11.0" << "N/A" << "22.11.0" << false;
    // Even with no answer from nvm the check completes: the version stays and no update is
    // offered.
    QTest::newRow("remote empty (no nvm)") << "" << "" << "22.10.0" << false;
    // The record's own 22.10.0 is kept and compared with the remote 22.12.0, so an update is still
    // found.
    QTest::newRow("local N/A keeps version") << "N/A" << "v22.12.0" << "22.10.0" << true;
}

void NodeVersionsTest::updateCheck()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, version);
    QFETCH(bool, available);
    {
        QMutexLocker lock(&m_nvm.mutex);
        m_nvm.answers = {{"version 22", local}, {"version-remote 22", remote}};
    }
    // Differs from every local answer in the table, so the version column shows whether that
    // answer was taken over.
    NodeVersion record("22.10.0");
    record.setInstalled(true);
    std::optional<bool> result;
    record.checkForUpdates(false, [&](bool v) { result = v; });
    // The flag must be set before checkForUpdates() returns, and the result may only arrive later
    // through the event loop.
    QVERIFY(record.checkingForUpdates());
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 5000));
    QCOMPARE(*result, available);
    QCOMPARE(record.updateAvailable(), available);
    QCOMPARE(record.version(), version);
    QVERIFY(!record.checkingForUpdates());
    // Holds for the rows without a usable answer as well, so an unforced check is not repeated
    // after them either.
    QVERIFY(record.hasCheckedForUpdates());
}

void NodeVersionsTest::updateCheckIsNotRepeatedWithoutForce()
{
    {
        QMutexLocker lock(&m_nvm.mutex);
        m_nvm.answers = {{"version 20", "v20.1.0"}, {"version-remote 20", "v20.2.0"}};
    }
    NodeVersion record("20.1.0");
    record.setInstalled(true);
    std::optional<bool> result;
    record.checkForUpdates(false, [&](bool v) { result = v; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 5000));
    const int asked = m_nvm.asked.size();
    // One check costs two queries, "version 20" and "version-remote 20".
    QCOMPARE(asked, 2);

    result.reset();
    record.checkForUpdates(false, [&](bool v) { result = v; });
    QVERIFY(result.has_value());  // answered at once from the stored state
    QCOMPARE(*result, true);
    QCOMPARE(m_nvm.asked.size(), asked);

    result.reset();
    record.checkForUpdates(true, [&](bool v) { result = v; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 5000));
    // Force skips the stored result and asks both questions again, giving four in total.
    QCOMPARE(m_nvm.asked.size(), asked + 2);

    // A line that is not installed answers its stored flag without asking nvm.
    NodeVersion absent("16.x");
    result.reset();
    // Force does not override the installed test: the callback still runs at once and the count
    // stays at four.
    absent.checkForUpdates(true, [&](bool v) { result = v; });
    QVERIFY(result.has_value());
    QCOMPARE(*result, false);
    QCOMPARE(m_nvm.asked.size(), asked + 2);
}

void NodeVersionsTest::installEvents()
{
    NodeVersionManager::setListRunner([](const QString&) { return QString(); });
    NodeVersion record("22.11.0");
    record.setInstalled(true);
    // Arrives before the started event and is still in the output at the end, so starting does not
    // clear earlier text.
    record.handleInstallEvent(ShellEvent::output("earlier install\n"));
    record.handleInstallEvent(ShellEvent::started());
    record.handleInstallEvent(ShellEvent::output("Downloading node v22.12.0...\n"));
    // Error text joins the same output in order of arrival and does not count as a failed install.
    record.handleInstallEvent(ShellEvent::error("warning: slow mirror\n"));
    record.handleInstallEvent(ShellEvent::output("Now using node v22.12.0 (npm v10.9.0)\n"));
    // No finished event has been sent, so the new version must come from the output text itself.
    QCOMPARE(record.version(), QString("22.12.0"));
    QVERIFY(record.isInstalled());
    QVERIFY(!record.updateAvailable());
    QCOMPARE(record.output(), QString("earlier install\nDownloading node v22.12.0...\nwarning: slow mirror\n"
                                      "Now using node v22.12.0 (npm v10.9.0)\n"));

    NodeVersion failing("18.x");
    failing.install();
    QVERIFY(failing.isBusy());
    // Fed in by hand, so the busy state ends here without waiting for the real command.
    failing.handleInstallEvent(ShellEvent::failed(3));
    QVERIFY(!failing.isBusy());
    QVERIFY(!failing.isInstalled());
    QTest::qWait(1500);  // let the real (failing) command and its follow-up check end
    NodeVersionManager::setListRunner({});
}

void NodeVersionsTest::managerPostsOneNotification()
{
    NodeVersionManager::setListRunner([](const QString&) {
        return QString("       v16.20.2\n       v18.20.4\n->     v22.11.0 *");
    });
    {
        QMutexLocker lock(&m_nvm.mutex);
        m_nvm.answers = {{"version 22", "v22.11.0"}, {"version-remote 22", "v22.11.0"},
                         {"version 18", "v18.20.4"}, {"version-remote 18", "v18.20.5"},
                         {"version 16", "v16.20.2"}, {"version-remote 16", "v16.20.2"}};
    }
    QTest::qWait(500);  // checks started by earlier installs have posted by now
    QList<QVariantMap> posted;
    auto connection = connect(&AppEvents::shared(), &AppEvents::notified, this,
                              [&](const QString& name, const QVariantMap& info) {
                                  if (name == "NodeVersionUpdateAvailable")
                                      posted.append(info);
                              });
    std::optional<bool> result;
    NodeVersionManager::shared().checkForUpdates([&](bool v) { result = v; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 10000));
    // The lambda writes into the local list, so the connection must end before that list goes out
    // of scope.
    disconnect(connection);
    NodeVersionManager::setListRunner({});
    QCOMPARE(*result, true);
    // Three installed lines are checked, but the manager reports once for the whole round.
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().value("updateAvailable").toBool(), true);
    // The lines that are not installed, such as 24.x, must stay without an update as well.
    for (const auto& record : NodeVersionManager::shared().cachedInstalledNodeVersions())
        QCOMPARE(record->updateAvailable(), record->id() == "18");
}

// Runs with a QCoreApplication and no GUI; its event loop delivers the callbacks that waitFor()
// waits for.
QTEST_GUILESS_MAIN(NodeVersionsTest)
#include "tst_nodeversions.moc"

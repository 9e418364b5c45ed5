// Whether the sites' names reach this computer, as the tray, the sites window and
// onboarding's last step say it: the reason and the fix for each way a look-up fails on
// each route the helper reports, the names that are sent, and the checks themselves
// (off the GUI thread, the helper asked before the look-up, repeated while a problem
// stands, gone once fixed).
#include "desktop/LocalDomainResolution.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

using namespace zenk;

using Outcome = LocalNameLookup::Outcome;
using Route = LocalHostNamesReply::Route;

// Lets the struct travel through a QVariant, which is how texts_data stores it in a test column
// and QFETCH takes it out again.
Q_DECLARE_METATYPE(LocalDomainProbe)

namespace {

// Builds by hand what a finished check would have found, so the texts can be tested without a
// resolver or helper. An empty route stands for a helper that did not answer, and only then is an
// error text set. The "no helper" row expects that text back in brackets: "did not answer
// (connection refused)".
LocalDomainProbe probe(Outcome outcome, std::optional<Route> route, const QString& address = {})
{
    LocalDomainProbe made;
    made.host = QStringLiteral("alpha.test");
    made.lookup = {outcome, address};
    made.route = route;
    if (!route)
        made.helperError = QStringLiteral("connection refused");
    return made;
}

// Probes that record what a check asked, and on which thread.
struct Recorder {
    // The probes run on another thread than the test, so each one takes this lock before it
    // touches the lists.
    std::mutex lock;
    QStringList calls;
    QList<QThread*> threads;
    QStringList names{"alpha.test", "beta.test"};
    // Atomic because a test changes it while repeated checks may be reading it on another thread.
    // It starts as notFound, so a check reports a problem unless the test says otherwise.
    std::atomic<Outcome> outcome{Outcome::notFound};

    // The lambdas keep a pointer to this recorder, so it must outlive the LocalDomainResolution
    // that gets them. The tests declare the recorder first, which makes it the last to be
    // destroyed.
    LocalDomainResolution::Probes probes()
    {
        LocalDomainResolution::Probes made;
        made.hostNames = [this] {
            const std::lock_guard guard(lock);
            calls << "names";
            threads << QThread::currentThread();
            return names;
        };
        // Joins the names into one entry, so a single comparison covers which names were sent and
        // in what order. The answer is always the hosts route, so a failed look-up leads to the
        // text about /etc/nsswitch.conf.
        made.sendToHelper = [this](const QStringList& sent) -> std::expected<Route, QString> {
            const std::lock_guard guard(lock);
            calls << "helper " + sent.join(',');
            return Route::hosts;
        };
        made.lookUp = [this](const QString& host) {
            const std::lock_guard guard(lock);
            calls << "look up " + host;
            threads << QThread::currentThread();
            return LocalNameLookup{outcome.load(), {}};
        };
        return made;
    }
};

} // namespace

class LocalDomainTest : public QObject {
    Q_OBJECT

private slots:
    void texts_data()
    {
        // A row with an empty status line expects no problem and no detail. The other rows list
        // fragments that must each occur in the detail, so the wording between them can change
        // freely.
        QTest::addColumn<LocalDomainProbe>("probe");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<QStringList>("detailHas"); // empty: no detail
        QTest::newRow("resolves") << probe(Outcome::resolves, Route::hosts) << "" << QStringList();
        // The helper's failure alone is not worth a warning: as long as the name resolves, nothing
        // is said.
        QTest::newRow("resolves without the helper") << probe(Outcome::resolves, std::nullopt) << "" << QStringList();
        QTest::newRow("no site to try") << LocalDomainProbe{} << "" << QStringList();
        QTest::newRow("hosts file not read")
            << probe(Outcome::notFound, Route::hosts) << "alpha.test does not reach this computer"
            << QStringList{"cannot look up alpha.test", "neither systemd-resolved nor NetworkManager's dnsmasq",
                           "/etc/hosts", "\"hosts:\" line of /etc/nsswitch.conf"};
        QTest::newRow("resolved without an answer")
            << probe(Outcome::notFound, Route::resolved) << "alpha.test does not reach this computer"
            << QStringList{"systemd-resolved sends names ending in .test", "Start DNSMasq in Services",
                           "sudo systemctl restart systemd-resolved"};
        QTest::newRow("NetworkManager has not read its entry")
            << probe(Outcome::notFound, Route::networkManager) << "alpha.test does not reach this computer"
            << QStringList{"NetworkManager's dnsmasq", "sudo systemctl reload NetworkManager"};
        QTest::newRow("no helper")
            << probe(Outcome::notFound, std::nullopt) << "alpha.test does not reach this computer"
            << QStringList{"helper", "did not answer (connection refused)", "allow the helper", "sudo "};
        // Same route and same restart command as the row without an answer, but the reason given
        // is the time limit.
        QTest::newRow("slow resolver")
            << probe(Outcome::timedOut, Route::resolved) << "alpha.test does not reach this computer"
            << QStringList{"did not end within 5 seconds", "sudo systemctl restart systemd-resolved"};
        // The address found is quoted in the status line, so this outcome needs the third argument
        // that the other rows leave out.
        QTest::newRow("another address first")
            << probe(Outcome::otherAddress, Route::hosts, "10.0.0.5") << "alpha.test leads to 10.0.0.5, not to this computer"
            << QStringList{"Another entry for alpha.test comes first", "Remove that entry"};
    }

    void texts()
    {
        QFETCH(LocalDomainProbe, probe);
        QFETCH(QString, statusLine);
        QFETCH(QStringList, detailHas);
        const LocalDomainAvailability said = describeLocalDomainResolution(probe);
        QCOMPARE(said.statusLine, statusLine);
        // Ties the three parts together: there is a problem exactly when there is a status line,
        // and a detail exactly when the row lists fragments.
        QCOMPARE(said.problem(), !statusLine.isEmpty());
        QCOMPARE(said.detail.isEmpty(), detailHas.isEmpty());
        for (const QString& part : detailHas)
            QVERIFY2(said.detail.contains(part), qPrintable(said.detail + "\n lacks: " + part));
    }

    // Only names that can stand in the hosts file and reach a site are sent, each once.
    void hostNamesOfTheSites()
    {
        // "Alpha" is lowered to alpha.test, so the later "alpha" is a duplicate and is dropped.
        // The space, the accented letter, the underscore and the leading hyphen each rule a name
        // out, while the hyphen inside "shop-2" is fine.
        QCOMPARE(localSiteHostNames({"Alpha", "my site", "café", "beta", "alpha", "under_score", "-x", "shop-2"}, "test"),
                 QStringList({"alpha.test", "beta.test", "shop-2.test"}));
        // The ending counts as well: a valid site name under "example" gives an empty list.
        QCOMPARE(localSiteHostNames({"alpha"}, "example"), QStringList());
    }

    // The system's own look-up: localhost is this computer.
    void systemLookUp()
    {
        QCOMPARE(lookUpLocalName("localhost", std::chrono::seconds(5)).outcome, Outcome::resolves);
    }

    void checkRunsOffTheGuiThreadAndAsksTheHelperFirst()
    {
        Recorder recorder;
        LocalDomainResolution resolution(recorder.probes());
        QSignalSpy changed(&resolution, &LocalDomainResolution::changed);
        QSignalSpy checked(&resolution, &LocalDomainResolution::checked);
        resolution.check();
        // The check has only been started here; its result arrives through the event loop, which
        // runs inside the wait below.
        QVERIFY(resolution.checking());
        QVERIFY(checked.wait(5000));
        // Both names go to the helper, but only the first is looked up, as one name is enough to
        // tell whether the route works.
        QCOMPARE(recorder.calls, QStringList({"names", "helper alpha.test,beta.test", "look up alpha.test"}));
        for (QThread* thread : recorder.threads)
            QVERIFY(thread != QThread::currentThread());
        // The step from no problem to a problem is announced once, not separately for the status
        // line and the detail.
        QCOMPARE(changed.size(), 1);
        QVERIFY(resolution.problem());
        QCOMPARE(resolution.statusLine(), QString("alpha.test does not reach this computer"));
        QVERIFY(resolution.detail().contains("/etc/nsswitch.conf"));
    }

    // While the problem stands the check repeats; once the name resolves the warning goes.
    void problemIsCheckedAgainUntilFixed()
    {
        Recorder recorder;
        LocalDomainResolution resolution(recorder.probes());
        // Short enough for several repeats to fall within the test's time limits.
        resolution.setRecheckInterval(std::chrono::milliseconds(50));
        QSignalSpy checked(&resolution, &LocalDomainResolution::checked);
        resolution.check();
        QVERIFY(checked.wait(5000));
        QVERIFY(resolution.problem());
        // The second result comes without another call to check(), so it can only stem from the
        // repeat.
        QVERIFY(QTest::qWaitFor([&] { return checked.size() >= 2; }, 5000));
        recorder.outcome = Outcome::resolves;
        QVERIFY(QTest::qWaitFor([&] { return !resolution.problem(); }, 5000));
        QCOMPARE(resolution.statusLine(), QString());
        // 300 ms would hold about six intervals of 50 ms, so an unchanged count shows that the
        // repeats ended with the problem.
        const qsizetype after = checked.size();
        QTest::qWait(300);
        QCOMPARE(checked.size(), after);
    }

    // A check asked for while one runs follows it (the sites may have changed meanwhile);
    // without sites nothing is sent and nothing is said.
    void checksFollowEachOther()
    {
        Recorder recorder;
        // With a name that resolves no repeats are due, so the counts below come from the calls to
        // check() alone.
        recorder.outcome = Outcome::resolves;
        LocalDomainResolution resolution(recorder.probes());
        QSignalSpy checked(&resolution, &LocalDomainResolution::checked);
        // The first call starts a check, and the other two merge into a single follow-up: three
        // calls, two results.
        resolution.check();
        resolution.check();
        resolution.check();
        QVERIFY(QTest::qWaitFor([&] { return checked.size() == 2; }, 5000));
        // Leaves time for a third check to show itself if the calls had not been merged.
        QTest::qWait(200);
        QCOMPARE(checked.size(), 2);
        // The follow-up asks for the names afresh instead of reusing the first list, which is how
        // it picks up changed sites.
        QCOMPARE(recorder.calls.count("names"), 2);

        recorder.calls.clear();
        recorder.names.clear();
        // With an empty list the check stops after asking for the names, yet it still emits
        // checked, so a waiting caller is not left hanging.
        resolution.check();
        QVERIFY(checked.wait(5000));
        QCOMPARE(recorder.calls, QStringList({"names"}));
        QVERIFY(!resolution.problem());
    }
};

// Runs under a QCoreApplication: the signals get their event loop and no display is needed.
QTEST_GUILESS_MAIN(LocalDomainTest)
#include "tst_shell_localdomain.moc"

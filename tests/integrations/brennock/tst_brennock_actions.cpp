// A Brennock site's operations against the stand-in: the deployment poll (a fast timer),
// its one notice, push-to-deploy with the refresh, and the remote `about` command.
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockSiteActions.h"
#include "integrations/oauth/IntegrationViewModel.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

// The ids here have to agree with what site() builds: organisation acme, server 12, site 34. A
// single site is read under the shorter /api/orgs/acme/sites/34, so those routes are spelled out
// in full instead of starting with this prefix.
const QString base = QStringLiteral("/api/orgs/acme/servers/12/sites/34");

// Undefined leaves the "json" key out and gives a bare status; a JSON null would still be inserted
// as a body.
QJsonObject answer(int status, const QJsonValue &json = QJsonValue::Undefined)
{
    QJsonObject a{{"status", status}};
    if (!json.isUndefined())
        a.insert("json", json);
    return a;
}

// A one-entry listing. The id decides how a poll goes: the same id as the site's last deployment
// means nothing new has started, another id means there is a deployment to follow.
QJsonObject deployments(int id)
{
    return answer(200, QJsonObject{{"data", QJsonArray{QJsonObject{{"id", id}, {"attributes", QJsonObject{{"status", "finished"}}}}}}});
}

// An undefined status leaves deployment_status out altogether, which is a case of its own for the
// poll. The extra attributes go in last, so they replace a default of the same name.
QJsonObject siteAnswer(const QJsonValue &status, const QJsonObject &extra = {})
{
    QJsonObject attributes{{"name", "blog"}};
    if (!status.isUndefined())
        attributes.insert("deployment_status", status);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        attributes.insert(it.key(), it.value());
    return answer(200, QJsonObject{{"data", QJsonObject{{"id", 34}, {"attributes", attributes}}}});
}

// The id in this body stays 7 although the polled path carries another number, so the request
// counts hold only while the client keeps polling with the id from the POST answer.
QJsonObject command(const char *status)
{
    return answer(200, QJsonObject{{"data", QJsonObject{{"id", 7}, {"attributes", QJsonObject{{"status", status}}}}}});
}

// The text is a plain string attribute: JSON printed by the remote command arrives as a string
// inside the JSON answer and has to be parsed a second time.
QJsonObject output(const char *text)
{
    return answer(200, QJsonObject{{"data", QJsonObject{{"id", 7}, {"attributes", QJsonObject{{"output", text}}}}}});
}

} // namespace

class BrennockActionsTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    QTemporaryDir m_dir;
    std::unique_ptr<IntegrationViewModel> m_store;
    // Declared after the store so that it is destroyed first; the client is constructed on a
    // reference to the store.
    std::unique_ptr<Brennock> m_client;
    Integration m_account;

    void setRoutes(const QJsonObject &routes)
    {
        m_standin.setState(QJsonObject{{"brennock", QJsonObject{{"accounts", QJsonObject{{"access-1", QJsonObject{}}}},
                                                                {"routes", routes}}}});
        // The log is emptied after the state is set, so the counts of a test start from zero.
        m_standin.clearRequests();
    }

    // A log line holds method and path, then a tab. Adding the tab to the prefix makes this an
    // exact match of the path: ".../deployments" does not count ".../deployments/5/log".
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : m_standin.requests())
            n += line.startsWith(prefix + QLatin1Char('\t')) ? 1 : 0;
        return n;
    }

    // Passing std::nullopt gives an account without an organisation. The settings file is removed
    // before the new store opens it, so accounts of an earlier test do not come back.
    std::shared_ptr<BrennockSite> site(const std::optional<QString> &org = QStringLiteral("acme"))
    {
        m_account = Integration{};
        m_account.accessToken = QStringLiteral("access-1");
        m_account.organizationSlug = org;
        QFile::remove(m_dir.filePath(QStringLiteral("i.plist")));
        // The old client goes before the assignment below destroys the store it refers to.
        m_client.reset();
        m_store = std::make_unique<IntegrationViewModel>(m_dir.filePath(QStringLiteral("i.plist")));
        m_store->saveIntegration(m_account);
        // QVERIFY returns from the enclosing function without a value, which does not compile in a
        // function that returns a pointer; the lambda gives it a void function to leave.
        [&] { QVERIFY(zenk::test::waitFor([&] { return m_store->integrations().size() == 1; })); }();
        m_client = std::make_unique<Brennock>(*m_store, ServiceHosts{QUrl(m_standin.baseUrl()), {}, {}});
        BrennockServer server;
        server.id = 12;
        auto s = std::make_shared<BrennockSite>(QJsonObject{{"id", 34}, {"attributes", QJsonObject{{"name", "blog"}}}}, server);
        // The id ties the site to the saved account, from which the actions take token and
        // organisation.
        s->integrationId = m_account.id;
        return s;
    }

    // An action's outcome, waited for in this thread's event loop.
    template <typename Start>
    static std::optional<bool> outcome(Start start)
    {
        // Staying empty marks a timeout, so a comparison with true or with false fails when no
        // answer came.
        std::optional<bool> ok;
        start([&](bool answer) { ok = answer; });
        zenk::test::waitFor([&] { return ok.has_value(); }, 15000);
        return ok;
    }

    static QVariantMap about(BrennockSiteActions &actions, const std::shared_ptr<BrennockSite> &s)
    {
        std::optional<QVariantMap> answer;
        actions.loadAboutInformation(s, [&](const QVariantMap &map) { answer = map; });
        zenk::test::waitFor([&] { return answer.has_value(); }, 15000);
        // An empty map is a valid answer that tests expect, so a timeout returns a non-empty one
        // and cannot pass for it.
        return answer.value_or(QVariantMap{{"never", "answered"}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
    }

    // The listing keeps returning id 5, which the site already has as its last deployment, so the
    // poll finds nothing new and ends at its limit.
    void pollGivesUpAfterTenChecksWithoutANotice()
    {
        setRoutes(QJsonObject{{"POST " + base + "/deployments", answer(200)},
                              {"GET " + base + "/deployments", deployments(5)},
                              {"GET " + base + "/deployments/5/log", output("done")}});
        auto s = site();
        BrennockDeployment previous;
        previous.id = 5;
        s->setLastDeployment(previous);
        QStringList notices;
        BrennockSiteActions actions(*m_client, [&](const QString &t, const QString &b) { notices << t + "|" + b; });
        actions.setPollInterval(30);
        QCOMPARE(outcome([&](auto done) { actions.deploy(s, done); }), std::optional<bool>(true));
        // Seeing the poll start first matters: the wait for its end would otherwise be satisfied
        // before the first check.
        QVERIFY(zenk::test::waitFor([&] { return s->deploying(); }));
        QVERIFY(zenk::test::waitFor([&] { return !s->deploying(); }, 15000));
        // Several intervals of 30 ms pass here, enough for a timer that was not stopped to spoil
        // the counts below.
        QTest::qWait(100);
        QCOMPARE(s->numDeploymentChecks, BrennockSiteActions::maximumChecks + 1);
        QVERIFY(s->deploymentTimer == nullptr);
        QCOMPARE(count("GET " + base + "/deployments"), 10);
        // The site itself is not asked for, since no new deployment was found.
        QCOMPARE(count("GET /api/orgs/acme/sites/34"), 0);
        QVERIFY(notices.isEmpty());
    }

    void newDeploymentBuildingThenDeployedGivesOneNotice_data()
    {
        QTest::addColumn<QJsonArray>("statuses");
        QTest::addColumn<QString>("finalStatus");
        QTest::addColumn<int>("siteRequests");
        // "building" keeps the poll going and "deployed" ends it, hence two site requests.
        QTest::newRow("building, then deployed") << QJsonArray{siteAnswer("building"), siteAnswer("deployed")} << "deployed" << 2;
        // A site without a status counts as done: one request, an empty status and still the
        // success notice.
        QTest::newRow("status missing ends it at once") << QJsonArray{siteAnswer(QJsonValue::Undefined)} << "" << 1;
    }

    // The site starts without a last deployment, so id 6 is new at the first listing and the poll
    // goes on to read the site's status.
    void newDeploymentBuildingThenDeployedGivesOneNotice()
    {
        QFETCH(QJsonArray, statuses);
        QFETCH(QString, finalStatus);
        QFETCH(int, siteRequests);
        setRoutes(QJsonObject{{"POST " + base + "/deployments", answer(200)},
                              {"GET " + base + "/deployments", deployments(6)},
                              {"GET " + base + "/deployments/6/log", output("log")},
                              {"GET /api/orgs/acme/sites/34", statuses}});
        auto s = site();
        QStringList notices;
        BrennockSiteActions actions(*m_client, [&](const QString &t, const QString &b) { notices << t + "|" + b; });
        actions.setPollInterval(40);
        QCOMPARE(outcome([&](auto done) { actions.deploy(s, done); }), std::optional<bool>(true));
        QVERIFY(zenk::test::waitFor([&] { return notices.size() == 1; }, 15000));
        QVERIFY(!s->deploying());
        QTest::qWait(200); // no further check and no second notice
        QCOMPARE(notices, QStringList{"Torvane Brennock|blog has been deployed successfully."});
        QCOMPARE(s->deploymentStatus(), finalStatus);
        QCOMPARE(count("GET /api/orgs/acme/sites/34"), siteRequests);
        QCOMPARE(s->lastDeployment()->id, 6);
    }

    // With no slug there is no path to build. The actions report failure or an empty map, and the
    // empty request log shows that they stopped before the network.
    void nothingIsSentWithoutAnOrganisation()
    {
        setRoutes({});
        auto s = site(std::nullopt);
        BrennockSiteActions actions(*m_client, [](const QString &, const QString &) {});
        QCOMPARE(outcome([&](auto done) { actions.deploy(s, done); }), std::optional<bool>(false));
        QCOMPARE(outcome([&](auto done) { actions.setPushToDeploy(s, true, done); }), std::optional<bool>(false));
        QVERIFY(about(actions, s).isEmpty());
        QTest::qWait(20);
        QVERIFY(!s->deploying());
        QCOMPARE(m_standin.requests().size(), 0);
    }

    void pushToDeploySwitchesThenRefreshes_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("method");
        QTest::newRow("enable posts") << true << "POST";
        QTest::newRow("disable deletes the same path") << false << "DELETE";
    }

    // The switch is answered with an empty 204, so the new state has to come from the site request
    // that follows it.
    void pushToDeploySwitchesThenRefreshes()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, method);
        setRoutes(QJsonObject{{method + " " + base + "/deployments/push-to-deploy", QJsonObject{{"status", 204}, {"raw", ""}}},
                              {"GET /api/orgs/acme/sites/34",
                               siteAnswer("deployed", QJsonObject{{"quick_deploy", enabled}, {"status", "installed"}})}});
        auto s = site();
        // A repository is set beforehand to show that the refresh removes it when the answer has
        // none.
        s->applySiteAttributes(QJsonObject{{"attributes", QJsonObject{{"repository", QJsonObject{{"url", "a/b"}, {"branch", "main"}}}}}});
        QVERIFY(s->repository.has_value());
        BrennockSiteActions actions(*m_client, [](const QString &, const QString &) {});
        QCOMPARE(outcome([&](auto done) { actions.setPushToDeploy(s, enabled, done); }), std::optional<bool>(true));
        // The callback may come before the refresh is answered, so the fields are checked once the
        // status from the second answer has arrived.
        QVERIFY(zenk::test::waitFor([&] { return s->deploymentStatus() == QLatin1String("deployed"); }));
        const QStringList log = m_standin.requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(0).startsWith(method + " " + base + "/deployments/push-to-deploy"));
        QVERIFY(log.at(1).startsWith("GET /api/orgs/acme/sites/34"));
        QCOMPARE(s->quickDeploy, enabled);
        QCOMPARE(s->status, QStringLiteral("installed"));
        QVERIFY(!s->repository.has_value()); // no repository in the answer: all four gone
        QVERIFY(!s->repositoryBranch.has_value());
    }

    void aboutCommandAttempts_data()
    {
        QTest::addColumn<QJsonArray>("states");
        QTest::addColumn<QJsonArray>("outputs");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("version");   // empty: empty map
        QTest::newRow("finished at once") << QJsonArray{command("finished")} << QJsonArray{output(R"({"version": "11.2"})")} << 1
                                          << "11.2";
        // A command that stays "running" does not lose its result: after five attempts the last
        // output is used. The single state entry serves all five.
        QTest::newRow("never finished: the fifth output")
            << QJsonArray{command("running")}
            << QJsonArray{output("1"), output("2"), output("3"), output("4"), output(R"({"version": "fifth"})")} << 5 << "fifth";
        // A failed output request uses up an attempt like an unfinished command and does not end
        // the loop.
        QTest::newRow("output always fails") << QJsonArray{command("running")} << QJsonArray{answer(500)} << 5 << "";
        QTest::newRow("output is not JSON") << QJsonArray{command("finished")} << QJsonArray{output("Whoops")} << 1 << "";
    }

    void aboutCommandAttempts()
    {
        QFETCH(QJsonArray, states);
        QFETCH(QJsonArray, outputs);
        QFETCH(int, attempts);
        QFETCH(QString, version);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).toUtf8().toHex().left(12);
        // Sequences are counted per route: each case uses a command id of its own.
        const QString commandPath = base + "/commands/" + QString::number(tag.size() + attempts * 100 + outputs.size());
        // Polling uses the id from this answer, so it must equal the number in commandPath. In the
        // second row both are 12 + 500 + 5 = 517.
        QJsonObject created = answer(200, QJsonObject{{"data", QJsonObject{{"id", (tag.size() + attempts * 100 + outputs.size())}}}});
        setRoutes(QJsonObject{{"POST " + base + "/commands", created},
                              {"GET " + commandPath, states},
                              {"GET " + commandPath + "/output", outputs}});
        auto s = site();
        BrennockSiteActions actions(*m_client, [](const QString &, const QString &) {});
        actions.setAttemptDelay(5);
        const QVariantMap answer = about(actions, s);
        QCOMPARE(answer.value("version").toString(), version);
        // The timeout map of about() is not empty, so rows that expect an empty answer fail if
        // none came.
        QCOMPARE(answer.isEmpty(), version.isEmpty());
        QCOMPARE(count("POST " + base + "/commands"), 1);
        QCOMPARE(count("GET " + commandPath), attempts);
        // State and output are requested once per attempt, also while the command is still
        // running.
        QCOMPARE(count("GET " + commandPath + "/output"), attempts);
    }
};

// A QCoreApplication is enough for the timers and sockets used here, so no display is needed. The
// moc file is included because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(BrennockActionsTest)
#include "tst_brennock_actions.moc"

// The Plumet client: the project id of plumet.yml, the team of the tool's configuration,
// the environments listed for a site, one environment's record, its variables, and the
// errors of the API, against the stand-in's Plumet role.
#include "integrations/plumet/Plumet.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An undefined value leaves its key out altogether, which in JSON differs from a null. The project
// is fixed at 12, so environment 1 appears in the listings with the id 1-12.
QJsonObject environment(int id, const char *name, const QJsonValue &vanity, const QJsonValue &latest)
{
    QJsonObject e{{"id", id}, {"project_id", 12}, {"name", name}};
    if (!vanity.isUndefined())
        e.insert("vanity_domain", vanity);
    if (!latest.isUndefined())
        e.insert("latest_deployment", latest);
    return e;
}

} // namespace

class PlumetClientTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    QString m_config;

    // Replaces the whole state of the Plumet role. Variables are keyed by the plain environment
    // name, blank included, and status maps a request path to the HTTP code to answer with. The
    // token must match the one in the configuration the test writes.
    void setService(const QJsonValue &environments, const QJsonObject &status = {})
    {
        m_standin.setState(QJsonObject{
            {"plumet", QJsonObject{{"token", "pl-token"},
                                   {"projects", QJsonObject{{"12", QJsonObject{{"environments", environments},
                                                                               {"variables", QJsonObject{{"production", "APP_ENV=production\n"},
                                                                                                          {"staging env", "APP_ENV=staging\n"}}}}}}},
                                   {"status", status}}}});
        // The log is emptied so that a later search in it finds only requests made after this
        // setup.
        m_standin.clearRequests();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        m_config = QDir::homePath() + QStringLiteral("/.torvane-plumet/config.json");
        // The tests delete and overwrite the configuration under HOME. A failure here makes Qt
        // Test skip the test functions, so a developer's own file is not touched.
        QVERIFY2(QDir::homePath().startsWith(zenk::test::testRoot()), "HOME must be the test's own folder");
    }

    void projectIdOfPlumetYml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("id");   // -1: none
        QTest::newRow("id line") << "id: 12\nname: app\n" << qint64(12);
        QTest::newRow("after other keys") << "name: app\nid: 12\n" << qint64(12);
        QTest::newRow("blanks and tabs around") << "  id:   42\t\n" << qint64(42);
        // Blanks and tabs around the number are dropped, but a carriage return is not, so 12
        // followed by one is no number.
        QTest::newRow("CRLF keeps the carriage return") << "id: 12\r\nname: app\r\n" << qint64(-1);
        // The result is neither 5 nor 12: an earlier key that merely ends in id: spoils the
        // search, and the proper line below it does not rescue it.
        QTest::newRow("queue_id first") << "queues:\n  queue_id: 5\nid: 12\n" << qint64(-1);
        QTest::newRow("not a number") << "id: abc\n" << qint64(-1);
        QTest::newRow("no id line") << "name: app\n" << qint64(-1);
    }

    void projectIdOfPlumetYml()
    {
        QFETCH(QString, text);
        QFETCH(qint64, id);
        const auto project = Plumet::projectIdFromText(text);
        // -1 stands for no id, so no row may use it as a real one.
        QCOMPARE(project.value_or(-1), id);
    }

    void teamOnlyAsDecimalText_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("team");
        QTest::newRow("text") << QJsonValue("123") << qint64(123);
        // Negative numbers are valid here. The row uses -4 because -1 already means none.
        QTest::newRow("signed text") << QJsonValue("-4") << qint64(-4);
        // A JSON number is refused even when it is whole; only a string holding a decimal number
        // counts.
        QTest::newRow("number") << QJsonValue(7) << qint64(-1);
        QTest::newRow("other text") << QJsonValue("7a") << qint64(-1);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(-1);
    }

    void teamOnlyAsDecimalText()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, team);
        QCOMPARE(Plumet::teamFromJson(value).value_or(-1), team);
    }

    // Every obstacle in these rows, from a missing file to a refused token, ends in an empty list
    // and not in an error, so an empty QStringList is the expected result for each.
    void listsTheEnvironmentsOfASite_data()
    {
        QTest::addColumn<QByteArray>("config");      // empty: no file
        QTest::addColumn<QByteArray>("projectFile"); // empty: no file
        QTest::addColumn<bool>("asArray");
        QTest::addColumn<QStringList>("links");       // "name=id"

        const QByteArray good = R"({"token": "pl-token", "team": "123"})";
        QTest::newRow("two environments in the service's order")
            << good << QByteArray("id: 12\n") << true << QStringList{"production=1-12", "staging env=2-12"};
        // The token is good, yet nothing is listed: a team of the wrong type makes the
        // configuration unusable for the listing.
        QTest::newRow("team as a number") << QByteArray(R"({"token": "pl-token", "team": 7})") << QByteArray("id: 12\n")
                                          << true << QStringList{};
        QTest::newRow("no token") << QByteArray(R"({"team": "123"})") << QByteArray("id: 12\n") << true << QStringList{};
        QTest::newRow("no plumet.yml") << good << QByteArray() << true << QStringList{};
        QTest::newRow("no configuration") << QByteArray() << QByteArray("id: 12\n") << true << QStringList{};
        QTest::newRow("answer is an object") << good << QByteArray("id: 12\n") << false << QStringList{};
        QTest::newRow("wrong token") << QByteArray(R"({"token": "other", "team": "123"})") << QByteArray("id: 12\n")
                                     << true << QStringList{};
    }

    void listsTheEnvironmentsOfASite()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, projectFile);
        QFETCH(bool, asArray);
        QFETCH(QStringList, links);
        const QJsonArray environments{environment(1, "production", "app.example.test", QJsonObject{{"created_at", "2026-01-01"}}),
                                      environment(2, "staging env", QJsonValue::Undefined, QJsonValue::Undefined)};
        // Without asArray the service answers with the first environment as a bare object, valid
        // JSON of the wrong shape.
        setService(asArray ? QJsonValue(environments) : QJsonValue(environments.first()));
        // The file outlives each row, so without this the row with no configuration would find the
        // one written before it.
        QFile::remove(m_config);
        if (!config.isEmpty())
            writeFile(m_config, config);
        QTemporaryDir site;
        if (!projectFile.isEmpty())
            writeFile(site.filePath(QStringLiteral("plumet.yml")), projectFile);

        Plumet client{QUrl(m_standin.baseUrl())}; // a fresh client: no team from an earlier listing
        QStringList seen;
        const auto listed = zenk::test::answerOf<QList<AnyLinkedRemoteSite>>(
            [&](auto done) { client.linkedSites(site.path(), {}, done); });
        // Checks that an answer came at all, which an empty list alone would not show. The
        // comparison below also covers the order of the links.
        QVERIFY(listed);
        for (const AnyLinkedRemoteSite &link : *listed)
            seen << link.getName() + QLatin1Char('=') + link.getId().toString();
        QCOMPARE(seen, links);
    }

    void loadsAnEnvironmentAndItsVariables()
    {
        // The two environments cover both ends: the first has a domain and a deployment date, the
        // second has no domain and a deployment object without created_at.
        const QJsonArray environments{environment(1, "production", "app.example.test", QJsonObject{{"created_at", "2026-01-01 10:00:00"}}),
                                      environment(2, "staging env", QJsonValue::Undefined, QJsonObject{})};
        setService(environments);
        writeFile(m_config, R"({"token": "pl-token", "team": "123"})");
        QTemporaryDir folder;
        writeFile(folder.filePath(QStringLiteral("plumet.yml")), "id: 12\n");
        Plumet client{QUrl(m_standin.baseUrl())};
        const auto listed = zenk::test::answerOf<QList<AnyLinkedRemoteSite>>(
            [&](auto done) { client.linkedSites(folder.path(), {}, done); });
        QVERIFY(listed);
        const QList<AnyLinkedRemoteSite> links = *listed;
        QCOMPARE(links.size(), 2);

        const auto answered = zenk::test::answerOf<std::expected<std::shared_ptr<RemoteSite>, RemoteSiteError>>(
            [&](auto done) { links.at(0).loadRemoteSite(nullptr, done); });
        // There are two layers to check: first that the callback ran, then, two lines on, that its
        // std::expected holds a site and not an error.
        QVERIFY(answered);
        const auto production = *answered;
        QVERIFY(production);
        // The link hands back the general RemoteSite, so the cast is needed to reach the fields of
        // PlumetSite and also proves which type was made.
        auto *site = dynamic_cast<PlumetSite *>(production->get());
        QVERIFY(site);
        QCOMPARE(site->url, QStringLiteral("https://app.example.test"));
        QCOMPARE(site->lastDeployedAt, QStringLiteral("2026-01-01 10:00:00"));

        // The environment id comes first and the project id second, the same order as in the link
        // id 2-12.
        const auto stagingAnswer = zenk::test::answerOf<Plumet::EnvironmentLoaded>(
            [&](auto done) { client.loadEnvironment(2, 12, {}, done); });
        QVERIFY(stagingAnswer);
        const auto staging = *stagingAnswer;
        QVERIFY(staging);
        // With no vanity_domain only the scheme is left, and with no created_at the date reads
        // Unknown.
        QCOMPARE((*staging)->url, QStringLiteral("https://"));
        QCOMPARE((*staging)->lastDeployedAt, QStringLiteral("Unknown"));
        // The name travels percent-encoded, in the API path and the dashboard address.
        std::optional<std::expected<void, PlumetError>> loaded;
        // The answer carries only success or an error. The variables themselves are stored in the
        // site passed in, which is why env() is read from staging afterwards.
        client.loadEnvironmentVariables(*staging, {}, [&](const auto &answer) { loaded = answer; });
        QVERIFY(zenk::test::waitFor([&] { return loaded.has_value(); }));
        QVERIFY(*loaded);
        QCOMPARE((*staging)->env(), QStringLiteral("APP_ENV=staging\n"));
        // A log entry is the method and path, a tab, then the authorization value. It shows that
        // the token of the configuration file was sent.
        QVERIFY(m_standin.requests().contains(
            QStringLiteral("GET /api/projects/12/environments/staging%20env/variables\tBearer pl-token")));
        // FullyEncoded is needed for the comparison, since the default form of toString would show
        // %20 as a blank.
        QCOMPARE(client.dashboardUrl(**staging).toString(QUrl::FullyEncoded),
                 m_standin.baseUrl() + QStringLiteral("/app/projects/12/environments/staging%20env/overview"));
    }

    void mapsApiErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        QTest::newRow("401") << 401 << "Unauthorized access. Please check your credentials.";
        QTest::newRow("404") << 404 << "The resource was not found.";
        QTest::newRow("500") << 500 << "There was an error communicating with the Plumet API.";
    }

    void mapsApiErrors()
    {
        QFETCH(int, status);
        QFETCH(QString, shown);
        // The code is set for the variables path of production alone, so the error can only come
        // from that request.
        setService(QJsonArray{environment(1, "production", "a.test", QJsonValue::Undefined)},
                   QJsonObject{{"/api/projects/12/environments/production/variables", status}});
        Plumet client{QUrl(m_standin.baseUrl())};
        auto site = std::make_shared<PlumetSite>(environment(1, "production", "a.test", QJsonValue::Undefined));
        // A known text is stored first so that the last check can tell that a failed load leaves
        // the old variables in place.
        site->setEnv(QStringLiteral("before"));
        std::optional<std::expected<void, PlumetError>> loaded;
        client.loadEnvironmentVariables(site, {}, [&](const auto &answer) { loaded = answer; });
        QVERIFY(zenk::test::waitFor([&] { return loaded.has_value(); }));
        QVERIFY(!*loaded);
        QCOMPARE(loaded->error().displayText(), shown);
        QCOMPARE(site->env(), QStringLiteral("before"));
    }

    void linkIdentity()
    {
        // The name plays no part in equality: a and b differ only there. The numbers of a and c
        // would both read 123 if simply joined, so the dash keeps 1-23 and 12-3 apart.
        const PlumetLink a{QStringLiteral("one"), 1, 23};
        const PlumetLink b{QStringLiteral("two"), 1, 23};
        const PlumetLink c{QStringLiteral("one"), 12, 3};
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QCOMPARE(c.id(), QStringLiteral("12-3"));
    }
};

// Network replies and waits need an event loop but no window, so the test runs without a display.
QTEST_GUILESS_MAIN(PlumetClientTest)
#include "tst_plumet_client.moc"

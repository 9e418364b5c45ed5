// The Brennock records read the service's answers leniently: a missing or mistyped
// member gives the empty value of its kind, never a failure.
#include "integrations/brennock/BrennockRecords.h"

#include <QJsonDocument>
#include <QtTest>

using namespace zenk;

namespace {

QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class BrennockRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void serverFields_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("php");
        QTest::newRow("numeric id") << QByteArray(R"({"id": 12, "attributes": {"name": "web", "php_version": "php83"}})")
                                    << qint64(12) << "web" << "php83";
        QTest::newRow("id as numeric text") << QByteArray(R"({"id": "77", "attributes": {"name": 5}})") << qint64(77)
                                            << "5" << "";
        QTest::newRow("id as other text") << QByteArray(R"({"id": "abc", "attributes": {"php_version": true}})")
                                          << qint64(0) << "" << "true";
        QTest::newRow("no attributes") << QByteArray(R"({"id": 3})") << qint64(3) << "" << "";
        QTest::newRow("attributes not an object") << QByteArray(R"({"id": 4, "attributes": [1]})") << qint64(4) << ""
                                                  << "";
    }

    void serverFields()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, id);
        QFETCH(QString, name);
        QFETCH(QString, php);
        const BrennockServer server = BrennockServer::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(server.id, id);
        QCOMPARE(server.name, name);
        QCOMPARE(server.phpVersion, php);
    }

    void displayableType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("shown");
        QTest::newRow("words") << "push to deploy" << "Push To Deploy";
        QTest::newRow("upper case") << "MANUAL" << "Manual";
        QTest::newRow("mixed") << "api TRIGGERED" << "Api Triggered";
        QTest::newRow("empty") << "" << "";
    }

    void displayableType()
    {
        QFETCH(QString, type);
        QFETCH(QString, shown);
        const BrennockDeployment deployment = BrennockDeployment::fromJson(
            QJsonObject{{"id", 1}, {"attributes", QJsonObject{{"type", type}}}});
        QCOMPARE(deployment.displayableType, shown);
    }

    void deploymentCommitAndTimes()
    {
        const BrennockDeployment d = BrennockDeployment::fromJson(parse(
            R"({"id": "9", "attributes": {"status": "finished", "ended_at": "2026-01-02 03:04:05",
                 "commit": {"hash": "abc", "author": "Ada", "message": 7}}})"));
        QCOMPARE(d.id, 9);
        QCOMPARE(d.commitHash, QStringLiteral("abc"));
        QCOMPARE(d.commitMessage, QStringLiteral("7"));
        QCOMPARE(d.endedAt, QStringLiteral("2026-01-02 03:04:05"));
        QCOMPARE(d.status, QStringLiteral("finished"));
    }

    void siteFields_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("projectType");
        QTest::addColumn<bool>("hasApp");
        QTest::addColumn<bool>("hasRepository");
        QTest::addColumn<bool>("quickDeploy");
        QTest::newRow("full") << QByteArray(R"({"id": 34, "attributes": {"app_type": "ostrel", "quick_deploy": true,
                                  "repository": {"url": "acme/blog", "branch": "main", "provider": "github", "status": "installed"}}})")
                              << "ostrel" << true << true << true;
        QTest::newRow("app_type as a number") << QByteArray(R"({"id": 34, "attributes": {"app_type": 5, "quick_deploy": 1}})")
                                              << "5" << false << false << true;
        QTest::newRow("repository null") << QByteArray(R"({"id": 34, "attributes": {"repository": null, "quick_deploy": "no"}})")
                                         << "" << false << false << false;
        QTest::newRow("no attributes") << QByteArray(R"({"id": 34})") << "" << false << false << false;
    }

    void siteFields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, projectType);
        QFETCH(bool, hasApp);
        QFETCH(bool, hasRepository);
        QFETCH(bool, quickDeploy);
        BrennockServer server;
        server.id = 12;
        BrennockSite site(QJsonDocument::fromJson(json).object(), server);
        QCOMPARE(site.id, 34);
        QCOMPARE(site.server.id, 12);
        QCOMPARE(site.projectType, projectType);
        QCOMPARE(site.app.has_value(), hasApp);
        QCOMPARE(site.repository.has_value(), hasRepository);
        QCOMPARE(site.repositoryBranch.has_value(), hasRepository);
        QCOMPARE(site.repositoryProvider.has_value(), hasRepository);
        QCOMPARE(site.repositoryStatus.has_value(), hasRepository);
        QCOMPARE(site.quickDeploy, quickDeploy);
        QVERIFY(!site.lastDeployment());
        QVERIFY(!site.deploying());
    }

    void refreshChangesStatusButNotAppStatus()
    {
        BrennockSite site(parse(R"({"id": 1, "attributes": {"status": "installing", "repository": {"url": "a/b", "branch": "main"}}})"),
                          BrennockServer{});
        QCOMPARE(site.appStatus, QStringLiteral("installing"));
        site.applySiteAttributes(parse(R"({"id": 1, "attributes": {"status": "installed"}})"));
        QCOMPARE(site.status, QStringLiteral("installed"));
        QCOMPARE(site.appStatus, QStringLiteral("installing"));
        QVERIFY(!site.repository.has_value());
    }
};

QTEST_GUILESS_MAIN(BrennockRecordsTest)
#include "tst_brennock_records.moc"

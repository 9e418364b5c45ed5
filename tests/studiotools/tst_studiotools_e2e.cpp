// The shipped tools end to end: the real sidecar is seeded from the built
// zenk-devtools-helper.zip, started by its service, updated from the stand-in with a
// newer signed build, and a version that fails its health check is rolled back while
// the sidecar answers /health again; the mail catcher is installed from mailserver.zip
// by the same seeding and answers SMTP.
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "desktop/StudioToolsUpdater.h"
#include "services/Mailservice.h"
#include "services/ZenkDevtools.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/studiotools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

BundledTool defaultTool(const QString& exe)
{
    for (const BundledTool& tool : BundledToolUpdater::defaultTools())
        if (tool.executableName == exe)
            return tool;
    qFatal("no such tool");
}

QString toolsFolder()
{
    return QDir::cleanPath(Paths::binToolsPath());
}

// The active version's folder name, from where the link points.
QString activeFolder(const QString& exe)
{
    return QFileInfo(QFileInfo(toolsFolder() + "/" + exe).canonicalFilePath()).dir().dirName();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

bool smtpAnswers(quint16 port)
{
    return test::waitFor([port] {
        QTcpSocket smtp;
        smtp.connectToHost(QHostAddress::LocalHost, port);
        if (!smtp.waitForConnected(200) || !smtp.waitForReadyRead(1000))
            return false;
        return smtp.readAll().startsWith("220 ");
    }, 10000);
}

} // namespace

class ToolsEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void mailCatcherFromItsArchive()
    {
        const QString shipped = test::resourcesDir() + "/mailserver.zip";
        QVERIFY2(QFileInfo(shipped).isFile(), qPrintable(shipped + " was not built"));
        QTemporaryDir resources;
        // An older build first: a catcher that is not the shipped one.
        test::makeZip(resources.filePath("mailserver.zip"), {{"mailserver", "#!/bin/sh\nexit 3\n"}});
        BundledToolUpdater updater(toolsFolder(), resources.path(), {defaultTool("mailserver")});
        Mailservice::setMailserverInstaller([&updater]() -> std::expected<void, QString> {
            if (auto installed = updater.ensureInstalled("mailserver"); !installed)
                return std::unexpected(installed.error());
            return {};
        });
        auto installed = Mailservice::installTools();
        QVERIFY2(installed, installed ? "" : qPrintable(installed.error()));
        QVERIFY(QFileInfo(toolsFolder() + "/mailserver").isSymLink());
        QCOMPARE(activeFolder("mailserver"), QString("bundled-1"));

        // The rebuilt archive (same version name) replaces it at the next install.
        QFile::remove(resources.filePath("mailserver.zip"));
        QVERIFY(QFile::copy(shipped, resources.filePath("mailserver.zip")));
        installed = Mailservice::installTools();
        QVERIFY2(installed, installed ? "" : qPrintable(installed.error()));
        QVERIFY(QFileInfo(toolsFolder() + "/zenk-sendmail").isExecutable());
        QFile catcher(toolsFolder() + "/mailserver");
        QVERIFY(catcher.open(QIODevice::ReadOnly));
        QVERIFY(catcher.read(4) == "\x7f" "ELF");
        catcher.close();

        const quint16 port = test::freePort();
        ZenkConfig::update([&](ZenkConfig& c) { c.smtpPort = port; c.apiPort = test::freePort(); });
        Mailservice service;
        service.start();
        QVERIFY2(test::waitFor([&] { return service.status() == Status::active; }, 10000), qPrintable(service.logs()));
        QVERIFY2(smtpAnswers(port), qPrintable(service.logs()));
        service.stop();
        QVERIFY(test::waitFor([&] { return service.status() != Status::active; }, 15000));

        // Without its archive the catcher is reported missing, not started as if there.
        QDir(toolsFolder()).removeRecursively();
        QFile::remove(resources.filePath("mailserver.zip"));
        UserDefaults::remove("installed_resource_internal_mailserver");
        installed = Mailservice::installTools();
        QVERIFY(!installed);
        QVERIFY2(installed.error().contains("mailserver"), qPrintable(installed.error()));
        Mailservice::setMailserverInstaller({});
    }

    void sidecarSeededUpdatedAndRolledBack()
    {
        // The sidecar and every client of it use the port the preferences name.
        UserDefaults::setValue("devtools_port", test::freePort());
        {
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, ZenkDevtools::port()),
                     "the sidecar's port is taken by another program: the sidecar cannot be tested here");
        }
        const QString shipped = test::resourcesDir() + "/zenk-devtools-helper.zip";
        QVERIFY2(QFileInfo(shipped).isFile(), qPrintable(shipped + " was not built"));
        QTemporaryDir resources;
        QVERIFY(QFile::copy(shipped, resources.filePath("zenk-devtools-helper.zip")));
        const BundledTool sidecar = defaultTool("zenk-devtools-helper");
        BundledToolUpdater updater(toolsFolder(), resources.path(), {sidecar});
        updater.prepareBundledTools();
        QCOMPARE(activeFolder(sidecar.executableName), sidecar.bundledVersion);

        ZenkDevtools service;
        BundledToolUpdater::Environment environment;
        environment.sidecarServiceExists = [] { return true; };
        environment.sidecarServiceActive = [&service] { return service.status() == Status::active; };
        environment.probe = [] { return ZenkDevtools::probe(); };
        environment.hasActiveStudioWork = [] { return false; };
        environment.anyAgentRunning = [] { return false; };
        environment.sidecar.stop = [&service] {
            service.stop();
            test::waitFor([&service] { return service.status() != Status::active && !service.isStartPending(); }, 15000);
        };
        environment.sidecar.start = [&service] {
            service.clearLogs();
            service.start();
        };
        environment.sidecar.waitUntilHealthy = [] {
            return test::waitFor([] { return ZenkDevtools::waitUntilHealthy(200); }, 15000);
        };
        environment.background = [](std::function<void()> task) { task(); };
        updater.setEnvironment(environment);
        QStringList states;
        connect(&updater, &BundledToolUpdater::toolUpdate, this,
                [&states](const QJsonObject& m) { states << m.value("version").toString() + ":" + m.value("state").toString(); });

        service.start();
        QVERIFY2(test::waitFor([&] { return service.status() == Status::active; }, 15000), qPrintable(service.logs()));
        QVERIFY2(environment.sidecar.waitUntilHealthy(), qPrintable(service.logs()));

        // A newer signed build on the endpoint: downloaded, verified, switched while idle.
        StandinServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        UserDefaults::setValue("zenk_api_base_url", server.baseUrl());
        QTemporaryDir builds;
        QFile binary(test::buildBinDir() + "/zenk-devtools-helper");
        QVERIFY(binary.open(QIODevice::ReadOnly));
        writeFile(builds.filePath("newer"), binary.readAll() + "\n0.29.0\n");  // still runs: data after the program
        writeFile(builds.filePath("broken"), "#!/bin/sh\nexit 1\n");
        auto publish = [&](const QString& version, qint64 internal, const QString& file) {
            server.setState({{"tools", QJsonObject{{sidecar.remoteResourceName,
                                                    QJsonObject{{"version", version}, {"internalVersion", internal},
                                                                {"resource", sidecar.resourceName}, {"source", builds.filePath(file)},
                                                                {"signingKey", test::signingKeyPem}}}}}});
        };
        publish("0.29.0", 35, "newer");
        QVERIFY(updater.runCheck());
        BundledToolState state = updater.loadState(sidecar);
        QCOMPARE(state.active, std::optional<QString>("0.29.0"));
        QCOMPARE(state.previous, std::optional<QString>(sidecar.bundledVersion));
        QCOMPARE(state.remoteInternalVersion, 35);
        QCOMPARE(activeFolder(sidecar.executableName), QString("0.29.0"));
        QVERIFY2(ZenkDevtools::waitUntilHealthy(5000), qPrintable(service.logs()));
        QVERIFY(states.contains("0.29.0:applied"));

        // A build that never comes up is rolled back and the sidecar answers again.
        publish("0.30.0", 36, "broken");
        QVERIFY(updater.runCheck());
        state = updater.loadState(sidecar);
        QCOMPARE(state.active, std::optional<QString>("0.29.0"));
        QCOMPARE(state.rejected, QStringList({"0.30.0"}));
        QVERIFY(!QFileInfo::exists(toolsFolder() + "/versions/zenk-devtools-helper/0.30.0"));
        QVERIFY(states.contains("0.30.0:failed"));
        QVERIFY2(environment.sidecar.waitUntilHealthy(), qPrintable(service.logs()));

        // The rejected build is never downloaded again.
        server.clearRequests();
        state.remoteInternalVersion = 35;
        updater.saveState(state, sidecar);
        QVERIFY(updater.runCheck());
        QVERIFY(!server.requests().contains("/resources/tools/" + sidecar.remoteResourceName + "-0.30.0.zip"));

        service.stop();
        QVERIFY(test::waitFor([&] { return service.status() != Status::active; }, 15000));
        UserDefaults::remove("zenk_api_base_url");
    }
};

QTEST_GUILESS_MAIN(ToolsEndToEndTest)
#include "tst_studiotools_e2e.moc"

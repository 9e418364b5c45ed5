// The Advanced and Mail panes against the real internal API server and the real mail
// catcher: a new API port moves the server (and the nginx error pages that point at it),
// a taken one leaves it where it is, and a new SMTP port moves the catcher.

#include "FakeSettingsTimer.h"
#include "ShellFakes.h"

#include "ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"
#include "services/Mailservice.h"
#include "services/ServicesManager.h"
#include "settings/MailSettingsModel.h"
#include "settings/ZenkServerPortRow.h"
#include "shell/ShellApiEnvironment.h"
#include "shell/ShellSettingsEnvironment.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QSemaphore>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>

using namespace zenk;

namespace {

bool smtpAnswers(quint16 port)
{
    QTcpSocket smtp;
    smtp.connectToHost(QHostAddress::LocalHost, port);
    if (!smtp.waitForConnected(200) || !smtp.waitForReadyRead(1000))
        return false;
    return smtp.readAll().startsWith("220 ");
}

int cliStatus(quint16 port)
{
    const auto secret = apisecret::read(Paths::baseDir());
    if (!secret)
        return -1;
    return test::httpRequest(port, "GET", "/cli/status", {}, {{apisecret::headerName, *secret}}).status;
}

// The error pages that nginx serves when PHP is down point at the API's port.
bool errorPagesName(quint16 port)
{
    QDirIterator it(Paths::configRootPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray::number(port)))
            return true;
    }
    return false;
}

} // namespace

class SettingsE2eTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<RecordingEffects> m_effects = std::make_shared<RecordingEffects>();
    RecordingStudioOrchestrator m_orchestrator;
    std::unique_ptr<AppState> m_state;

private slots:
    void initTestCase()
    {
        const quint16 port = test::freePort();
        ZenkConfig::update([port](ZenkConfig& config) { config.apiPort = port; });
        m_state = std::make_unique<AppState>(m_effects, m_orchestrator);
        InternalAPIServer::setSharedEnvironment(std::make_shared<ShellApiEnvironment>(*m_state));
        ServicesManager::shared().setUpServices();
    }

    void aNewApiPortMovesTheServer()
    {
        InternalAPIServer& server = InternalAPIServer::shared();
        server.start();
        const quint16 oldPort = quint16(ZenkConfig::load().apiPort);
        QVERIFY2(test::waitFor([&] { return cliStatus(oldPort) == 200; }, 10000), "the server does not answer");

        ShellSettingsEnvironment environment;
        FakeSettingsTimers timers;
        ZenkServerPortRow row(environment, timers.factory());
        QCOMPARE(row.port(), QString::number(oldPort));

        // A port another program holds is refused; the server stays.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        row.portTextChanged(QString::number(holder.serverPort()));
        QVERIFY(timers.made.at(0)->fire());
        QVERIFY(row.showAlert());
        QCOMPARE(ZenkConfig::load().apiPort, oldPort);
        row.dismissAlert();

        quint16 newPort = test::freePort();
        while (newPort == oldPort)
            newPort = test::freePort();
        row.portTextChanged(QString::number(newPort));
        QVERIFY(timers.made.at(0)->fire());
        QVERIFY(!row.showAlert());
        QCOMPARE(ZenkConfig::load().apiPort, newPort);
        QVERIFY(errorPagesName(newPort));
        QVERIFY(timers.made.at(0)->fire());
        QVERIFY(test::waitFor([&] { return cliStatus(newPort) == 200; }, 10000));
        QCOMPARE(server.boundPort(), std::optional<quint16>(newPort));
        QVERIFY(cliStatus(oldPort) != 200);
        server.stop();
    }

    void aNewSmtpPortMovesTheCatcher()
    {
        const quint16 oldPort = test::freePort();
        ZenkConfig::update([oldPort](ZenkConfig& config) { config.smtpPort = oldPort; });
        const auto installed = Mailservice::installTools();
        QVERIFY2(installed, installed ? "" : qPrintable(installed.error()));
        Service* catcher = nullptr;
        for (Service* service : ServicesManager::shared().services()) {
            if (service->name() == QLatin1String("Mails"))
                catcher = service;
        }
        QVERIFY(catcher);
        catcher->start();
        QVERIFY2(test::waitFor([&] { return smtpAnswers(oldPort); }, 10000), qPrintable(catcher->logs()));

        ShellSettingsEnvironment environment;
        FakeSettingsTimers timers;
        MailSettingsModel mail(environment, timers.factory());
        quint16 newPort = test::freePort();
        while (newPort == oldPort)
            newPort = test::freePort();
        mail.portFieldChanged(QString::number(newPort));
        QVERIFY(timers.made.at(0)->fire());
        QVERIFY2(test::waitFor([&] { return smtpAnswers(newPort); }, 15000), qPrintable(catcher->logs()));
        QVERIFY(!smtpAnswers(oldPort));
        QVERIFY(environment.mailCatcherActive());
        catcher->stop();
        QVERIFY(test::waitFor([&] { return catcher->status() != Status::active; }, 15000));
    }

    // The AI pane's MCP switch runs the tool off the main thread: busy meanwhile, a second
    // change ignored, the tool's error shown, the registration read again afterwards.
    // Without a tool wired in, the switch says so instead of pretending.
    void theMcpSwitchRunsTheTool()
    {
        ShellSettingsEnvironment unwired;
        unwired.setMcpInstalled(true);
        QVERIFY(!unwired.mcpUpdating());
        QVERIFY(unwired.mcpError().contains(QStringLiteral("no command-line tool is wired")));

        ShellSettingsEnvironment environment;
        QSemaphore mayFinish;
        std::atomic<int> runs = 0;
        std::atomic<bool> lastInstalled = false;
        int refreshes = 0;
        environment.setMcpHooks({[] { return false; }, [&] { ++refreshes; },
                                 [&](bool installed) -> std::optional<QString> {
                                     ++runs;
                                     lastInstalled = installed;
                                     mayFinish.acquire();
                                     if (installed)
                                         return QStringLiteral("Claude Code: the config folder is read-only");
                                     return std::nullopt;
                                 }});
        environment.setMcpInstalled(true);
        QVERIFY(environment.mcpUpdating());
        environment.setMcpInstalled(false); // ignored while the first runs
        QVERIFY(test::waitFor([&] { return runs.load() == 1; }, 5000));
        mayFinish.release();
        QVERIFY(test::waitFor([&] { return !environment.mcpUpdating(); }, 5000));
        QCOMPARE(runs.load(), 1);
        QVERIFY(lastInstalled.load());
        QCOMPARE(environment.mcpError(), QStringLiteral("Claude Code: the config folder is read-only"));
        QCOMPARE(refreshes, 1);

        environment.setMcpInstalled(false);
        QVERIFY(environment.mcpError().isEmpty());
        mayFinish.release();
        QVERIFY(test::waitFor([&] { return !environment.mcpUpdating(); }, 5000));
        QVERIFY(!lastInstalled.load());
        QVERIFY(environment.mcpError().isEmpty());
        QCOMPARE(refreshes, 2);
    }
};

QTEST_GUILESS_MAIN(SettingsE2eTest)
#include "tst_settings_e2e.moc"

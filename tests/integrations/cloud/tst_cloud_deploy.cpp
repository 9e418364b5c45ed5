// The cloud runner's set-up (command, configuration, repository lookup), the decoding of
// its questions, and the deploy controller driven through a scripted shell.
#include "api/PromptBridge.h"
#include "core/Shell.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudPrompt.h"
#include "integrations/oauth/IntegrationViewModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <thread>

using namespace zenk;
using namespace zenk::cloud;
using Phase = CloudDeployController::Phase;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A shell whose run only records what it was asked; the test plays the process's events.
class ScriptedShell : public Shell {
public:
    QStringList argv;
    QString folder;
    Environment environment;
    int stops = 0;
    void run(const QStringList& a, const QString& f, const Environment& e) override
    {
        argv = a;
        folder = f;
        environment = e;
    }
    void stop(std::function<void()> completion) override
    {
        ++stops;
        if (completion) completion();
    }
    void play(const ShellEvent& e) { emit event(e); }
};

class MemoryAccounts : public CloudAccounts {
public:
    QList<CloudAccount> list;
    QList<CloudAccount> accounts() const override { return list; }
    bool save(const CloudAccount& a) override
    {
        list.append(a);
        emit changed();
        return true;
    }
    bool remove(const QString&) override { return false; }
};

struct Harness {
    MemoryAccounts accounts;
    QPointer<ScriptedShell> shell;   // the controller hands a finished run's shell to the event loop
    int signIns = 0;
    int configs = 0;
    int lookups = 0;
    bool haveRunner = true;
    QStringList events;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC);
    std::function<void(bool, std::optional<QString>)> lastLookup;

    CloudDeployServices services()
    {
        CloudDeployServices s;
        s.accounts = &accounts;
        s.startSignIn = [this] { ++signIns; };
        s.writeConfig = [this] { ++configs; };
        s.runnerCommand = [this](const QString& token, QString* why) -> std::optional<CloudRunnerCommand> {
            if (!haveRunner) {
                *why = "no runner";
                return std::nullopt;
            }
            return CloudRunnerCommand{{"php", "runner.php", "ship"}, {{"ZENK_BRIDGE_SESSION", token}}};
        };
        s.lookUpLink = [this](const QString&, std::function<void(bool, std::optional<QString>)> done) {
            ++lookups;
            lastLookup = std::move(done);
        };
        s.makeShell = [this] {
            auto sh = std::make_unique<ScriptedShell>();
            shell = sh.get();
            return sh;
        };
        s.track = [this](const QString& e) { events << e; };
        s.now = [this] { return now; };
        return s;
    }
    void connectAccount() { accounts.save({"id1", "A", "", "", "tok-1", "", std::nullopt, "", "Org"}); }
};

} // namespace

class TestCloudDeploy : public QObject {
    Q_OBJECT
private slots:
    void init() { CloudDeployController::clearLinkCache(); }

    void promptDecoding_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("plain select") << QByteArray(R"({"requestId":"1","promptType":"select","options":[{"value":"a","label":"A"}]})") << true << QStringList{"A"};
        QTest::newRow("capital kind") << QByteArray(R"({"requestId":"1","promptType":"Select"})") << false << QStringList{};
        QTest::newRow("no request id") << QByteArray(R"({"promptType":"text"})") << false << QStringList{};
        QTest::newRow("empty request id") << QByteArray(R"({"requestId":"","promptType":"text"})") << false << QStringList{};
        QTest::newRow("numeric request id") << QByteArray(R"({"requestId":7,"promptType":"text"})") << false << QStringList{};
        QTest::newRow("label from value") << QByteArray(R"({"requestId":"1","promptType":"select","options":[{"value":1},{"value":true}]})") << true << QStringList{"1", "true"};
        QTest::newRow("null value dropped") << QByteArray(R"({"requestId":"1","promptType":"select","options":[{"value":null,"label":"x"},{"label":"y"},{"value":"b","label":"B"}]})") << true << QStringList{"B"};
        QTest::newRow("a non-object drops all") << QByteArray(R"({"requestId":"1","promptType":"select","options":[{"value":"a","label":"A"},"b"]})") << true << QStringList{};
        QTest::newRow("coloured label") << QByteArray("{\"requestId\":\"1\",\"promptType\":\"multiselect\",\"options\":[{\"value\":\"a\",\"label\":\"\\u001b[1mBold\\u001b[0m\"}]}") << true << QStringList{"Bold"};
    }
    void promptDecoding()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, decodes);
        QFETCH(QStringList, labels);
        const auto r = CloudPromptRequest::fromPayload(QJsonDocument::fromJson(payload).object());
        QCOMPARE(r.has_value(), decodes);
        if (!r) return;
        QStringList got;
        for (const auto& o : r->options) got << o.label;
        QCOMPARE(got, labels);
    }

    void promptTexts()
    {
        const auto r = CloudPromptRequest::fromPayload(QJsonDocument::fromJson(
            "{\"requestId\":\"q\",\"promptType\":\"confirm\",\"label\":\"\\u001b]8;;http://x\\u0007Ship\\u001b[0m?\","
            "\"hint\":3,\"default\":null,\"yes\":\"\",\"error\":\"\\u001b[31mbad\"}").object());
        QVERIFY(r);
        QCOMPARE(r->kind, CloudPromptKind::confirm);
        QCOMPARE(r->label, std::optional<QString>("Ship?"));
        QCOMPARE(r->hint, std::optional<QString>());
        QVERIFY(!r->defaultValue);
        QCOMPARE(r->yes, std::optional<QString>(""));
        QCOMPARE(r->error, std::optional<QString>("bad"));
    }

    void runnerCommand_data()
    {
        QTest::addColumn<QStringList>("binFiles");
        QTest::addColumn<QStringList>("resourceFiles");
        QTest::addColumn<QString>("php");     // "" when no command
        QTest::addColumn<QString>("phar");
        QTest::addColumn<QString>("why");
        const QString runner = "cloud/zenk-cloud-runner.php";
        QTest::newRow("php83 only") << QStringList{"php83", "php74"} << QStringList{"cloud.phar", runner} << "bin/php83" << "res/cloud.phar" << "";
        QTest::newRow("newest first") << QStringList{"php82", "php85"} << QStringList{"cloud.phar", runner} << "bin/php85" << "res/cloud.phar" << "";
        QTest::newRow("phar in bin wins") << QStringList{"php82", "cloud.phar"} << QStringList{"cloud.phar", runner} << "bin/php82" << "bin/cloud.phar" << "";
        QTest::newRow("old php only") << QStringList{"php81", "php"} << QStringList{"cloud.phar", runner} << "" << "" << "no PHP 8.2+";
        QTest::newRow("no phar") << QStringList{"php82"} << QStringList{runner} << "" << "" << "cloud.phar or runner missing";
        QTest::newRow("no runner") << QStringList{"php82"} << QStringList{"cloud.phar"} << "" << "" << "cloud.phar or runner missing";
    }
    void runnerCommand()
    {
        QFETCH(QStringList, binFiles);
        QFETCH(QStringList, resourceFiles);
        QFETCH(QString, php);
        QFETCH(QString, phar);
        QFETCH(QString, why);
        QTemporaryDir dir;
        // A space and shell syntax in the folder: the argv form carries them as they are.
        const QString base = dir.filePath("my base $(x) \"q\"");
        for (const QString& f : binFiles) touch(base + "/bin/" + f);
        for (const QString& f : resourceFiles) touch(base + "/res/" + f);
        QString reason;
        const auto c = CloudCli::runnerCommand(base + "/bin/", base + "/res", 2304, "TOKEN-1", &reason);
        QCOMPARE(c.has_value(), !php.isEmpty());
        if (!c) {
            QVERIFY2(reason.contains(why), qPrintable(reason));
            return;
        }
        QCOMPARE(c->argv, (QStringList{QDir::cleanPath(base + "/" + php), base + "/res/cloud/zenk-cloud-runner.php", "ship"}));
        QCOMPARE(QDir::cleanPath(c->environment.value("ZENK_CLOUD_PHAR")), QDir::cleanPath(base + "/" + phar));
        QCOMPARE(c->environment.value("ZENK_BRIDGE_URL"), QStringLiteral("http://127.0.0.1:2304"));
        QCOMPARE(c->environment.value("ZENK_BRIDGE_SESSION"), QStringLiteral("TOKEN-1"));
    }

    void configKeepsOtherKeys()
    {
        QTemporaryDir home;
        const QString path = CloudCli::configPath(home.path());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"api_tokens":["old"],"region":"eu","nested":{"a":1}})");
        f.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QVERIFY(!CloudCli::writeConfig(home.path(), {"t1", "t2"}));
        QFile r(path);
        QVERIFY(r.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(r.readAll()).object();
        QCOMPARE(o.value("api_tokens").toArray(), (QJsonArray{"t1", "t2"}));
        QCOMPARE(o.value("region").toString(), QStringLiteral("eu"));
        QCOMPARE(o.value("nested").toObject().value("a").toInt(), 1);
        QCOMPARE(modeOf(path), 0600);

        // Unreadable content and a fresh home: only the tokens, folder private.
        QTemporaryDir fresh;
        QVERIFY(!CloudCli::writeConfig(fresh.path(), {}));
        QFile n(CloudCli::configPath(fresh.path()));
        QVERIFY(n.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(n.readAll()).object(), (QJsonObject{{"api_tokens", QJsonArray{}}}));
        QCOMPARE(modeOf(CloudCli::configPath(fresh.path())), 0600);
        QCOMPARE(modeOf(fresh.filePath(".config/cloud")), 0700);
    }

    // The cloud accounts are records of the one integrations list, beside the other
    // services' accounts, in its private file.
    void accountsLiveInTheIntegrationsList()
    {
        QTemporaryDir dir;
        IntegrationViewModel list(dir.filePath("cfg/integrations.plist"));
        Integration brennock;
        brennock.name = "Brennock";
        brennock.accessToken = "brennock-token";
        QVERIFY(!list.storeNow({brennock}));
        IntegrationCloudAccounts accounts(list);
        QSignalSpy spy(&accounts, &CloudAccounts::changed);
        QVERIFY(accounts.save({"a", "One", "", "", "tok-a", "", std::nullopt, "", "Org A"}));
        QVERIFY(accounts.save({"b", "Two", "", "", "", "", std::nullopt, "", "Org B"}));
        QVERIFY(accounts.save({"a", "One", "", "", "tok-a2", "", std::nullopt, "", "Org A"}));
        QCOMPARE(spy.count(), 3);
        QCOMPARE(accounts.accessTokens(), QStringList{"tok-a2"});
        QCOMPARE(accounts.accounts().size(), 2);
        QCOMPARE(accounts.accountForOrganization("Org B")->id, IntegrationCloudAccounts::integrationId("b").toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(modeOf(list.filePath()), 0600);

        IntegrationViewModel reread(list.filePath());
        QCOMPARE(reread.integrations().size(), 3);
        QCOMPARE(reread.integrations("brennock").first().accessToken, QStringLiteral("brennock-token"));
        QCOMPARE(IntegrationCloudAccounts(reread).accessTokens(), QStringList{"tok-a2"});
        QVERIFY(accounts.remove(accounts.accountForOrganization("Org A")->id));
        QCOMPARE(IntegrationViewModel(list.filePath()).integrations().size(), 2);
    }

    // The accounts file an earlier version wrote moves into the list once: every account
    // with its token and expiry, the other services' records kept, the old file gone only
    // after the list is saved.
    void theOldAccountFileMovesIntoTheList()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath("cfg/cloud-accounts.json");
        QVERIFY(QDir().mkpath(dir.filePath("cfg")));
        // Byte for byte what that version's writer wrote.
        const QByteArray written = R"([
    {
        "accessToken": "acme-token",
        "email": "",
        "expiresAt": "2027-03-01T10:00:00Z",
        "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "name": "Acme",
        "organizationName": "Acme",
        "organizationSlug": "",
        "refreshToken": "",
        "type": "torvane-cloud",
        "userId": "0"
    },
    {
        "accessToken": "beta-token",
        "email": "",
        "id": "acct",
        "name": "Beta",
        "organizationName": "Beta",
        "organizationSlug": "",
        "refreshToken": "",
        "type": "torvane-cloud",
        "userId": "0"
    }
]
)";
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();
        IntegrationViewModel list(dir.filePath("cfg/integrations.plist"));
        Integration brennock;
        brennock.name = "Brennock";
        QVERIFY(!list.storeNow({brennock}));

        const CloudAccountMove move = moveCloudAccountFile(old, list);
        QCOMPARE(int(move.outcome), int(CloudAccountMove::Outcome::moved));
        QCOMPARE(move.accounts, 2);
        QVERIFY(!QFile::exists(old));
        IntegrationViewModel reread(list.filePath());
        QCOMPARE(reread.integrations().size(), 3);
        const QList<Integration> cloud = reread.integrations("torvane-cloud");
        QCOMPARE(cloud.size(), 2);
        QCOMPARE(cloud.at(0).idText(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        QCOMPARE(cloud.at(0).accessToken, QStringLiteral("acme-token"));
        QCOMPARE(cloud.at(0).expiresAt, std::optional<QDateTime>(QDateTime(QDate(2027, 3, 1), QTime(10, 0), Qt::UTC)));
        QCOMPARE(cloud.at(1).organizationName, std::optional<QString>("Beta"));
        QCOMPARE(IntegrationCloudAccounts(reread).accessTokens(), (QStringList{"acme-token", "beta-token"}));
        QCOMPARE(modeOf(list.filePath()), 0600);
        // Once: nothing is left to move at the next start.
        QCOMPARE(int(moveCloudAccountFile(old, reread).outcome), int(CloudAccountMove::Outcome::nothingToMove));
        QCOMPARE(reread.integrations().size(), 3);
    }

    // A list that cannot be saved leaves the old file where it is, so the next start
    // moves the accounts again; nothing is lost.
    void anInterruptedMoveKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath("cloud-accounts.json");
        const QByteArray written = R"([{"id":"acct","name":"Beta","organizationName":"Beta","accessToken":"beta-token"}])";
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();
        // The list's folder cannot be made: a plain file stands where it would go.
        QFile blocker(dir.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        IntegrationViewModel unsaved(dir.filePath("blocked/config/integrations.plist"));
        const CloudAccountMove move = moveCloudAccountFile(old, unsaved);
        QCOMPARE(int(move.outcome), int(CloudAccountMove::Outcome::notSaved));
        QVERIFY(!move.detail.isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), written);
        file.close();

        IntegrationViewModel list(dir.filePath("config/integrations.plist"));
        QCOMPARE(int(moveCloudAccountFile(old, list).outcome), int(CloudAccountMove::Outcome::moved));
        QVERIFY(!QFile::exists(old));
        IntegrationViewModel reread(list.filePath());
        QCOMPARE(IntegrationCloudAccounts(reread).accessTokens(), QStringList{"beta-token"});
    }

    // A damaged old file is kept aside untouched and nothing is moved; a second damaged
    // file does not replace the first one kept.
    void aDamagedOldFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("[{\"id\":\"acct\",\"accessToken\":\"beta-to");
        QTest::newRow("not a list") << QByteArray("{\"id\":\"acct\",\"accessToken\":\"beta-token\"}");
        QTest::newRow("an element not an account") << QByteArray("[{\"id\":\"acct\",\"accessToken\":\"t\"}, \"x\"]");
    }
    void aDamagedOldFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString old = dir.filePath("cloud-accounts.json");
        IntegrationViewModel list(dir.filePath("integrations.plist"));
        for (int round = 0; round < 2; ++round) {
            QFile file(old);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            const CloudAccountMove move = moveCloudAccountFile(old, list);
            QCOMPARE(int(move.outcome), int(CloudAccountMove::Outcome::keptAside));
            QVERIFY(!QFile::exists(old));
        }
        for (const QString& aside : {old + ".unreadable", old + ".unreadable.1"}) {
            QFile kept(aside);
            QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(aside));
            QCOMPARE(kept.readAll(), content);
        }
        QVERIFY(list.integrations().isEmpty());
    }

    void remotes_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<std::optional<QString>>("repo");
        QTest::newRow("ssh") << "git@github.com:Owner/Shop.git\n" << std::optional<QString>("Owner/Shop");
        QTest::newRow("https") << "https://github.com/Owner/Shop" << std::optional<QString>("Owner/Shop");
        QTest::newRow("other host") << "https://gitlab.com/o/r.git" << std::optional<QString>();
        QTest::newRow("dot is not any character") << "https://githubXcom/o/r" << std::optional<QString>();
        QTest::newRow("nothing after host") << "https://github.com/" << std::optional<QString>();
        QTest::newRow("empty") << "  " << std::optional<QString>();
    }
    void remotes()
    {
        QFETCH(QString, remote);
        QFETCH(std::optional<QString>, repo);
        QCOMPARE(CloudCli::repositoryOfRemote(remote, "github.com"), repo);
    }

    void gitRemoteOfFolder()
    {
        QTemporaryDir dir;
        auto git = [&](QStringList args) {
            QProcess p;
            p.start("/usr/bin/git", QStringList{"-C", dir.path()} + args);
            QVERIFY(p.waitForFinished());
            QCOMPARE(p.exitCode(), 0);
        };
        QCOMPARE(CloudCli::gitRemoteURL(dir.path(), "github.com"), std::optional<QString>());
        git({"init", "-q"});
        QCOMPARE(CloudCli::gitRemoteURL(dir.path(), "github.com"), std::optional<QString>());
        git({"remote", "add", "origin", "git@github.com:me/site.git"});
        QCOMPARE(CloudCli::gitRemoteURL(dir.path(), "github.com"), std::optional<QString>("me/site"));
    }

    void applications_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("repo");
        QTest::addColumn<bool>("matched");
        QTest::addColumn<std::optional<QString>>("url");
        const QByteArray doc = R"({"data":[
            {"attributes":{"repository":{"full_name":"Other/App"}}},
            {"attributes":{"repository":{"full_name":"Me/Shop"}},
             "relationships":{"defaultEnvironment":{"data":{"id":"e2"}},"environments":{"data":[{"id":"e1"},{"id":"e2"}]}}},
            {"attributes":{"repository":{"full_name":"me/first"}},
             "relationships":{"environments":{"data":[{"id":"e1"}]}}},
            {"attributes":{"repository":{"full_name":"me/bare"}}},
            {"attributes":{"repository":{"full_name":"me/full"}},
             "relationships":{"defaultEnvironment":{"data":{"id":"e3"}}}}],
          "included":[{"type":"environments","id":"e1","attributes":{"vanity_domain":"first.example"}},
                      {"type":"applications","id":"e2","attributes":{"vanity_domain":"wrong.example"}},
                      {"type":"environments","id":"e2","attributes":{"vanity_domain":"shop.example"}},
                      {"type":"environments","id":"e3","attributes":{"vanity_domain":"http://full.test"}}]})";
        QTest::newRow("case-insensitive, default env") << doc << "me/shop" << true << std::optional<QString>("https://shop.example");
        QTest::newRow("first env") << doc << "ME/FIRST" << true << std::optional<QString>("https://first.example");
        QTest::newRow("no environment") << doc << "me/bare" << true << std::optional<QString>();
        QTest::newRow("full address kept") << doc << "me/full" << true << std::optional<QString>("http://full.test");
        QTest::newRow("no match") << doc << "me/none" << false << std::optional<QString>();
        QTest::newRow("not json") << QByteArray("nope") << "me/shop" << false << std::optional<QString>();
    }
    void applications()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, repo);
        QFETCH(bool, matched);
        QFETCH(std::optional<QString>, url);
        const auto m = CloudCli::findApplication(QJsonDocument::fromJson(document), repo);
        QCOMPARE(m.has_value(), matched);
        if (m) QCOMPARE(m->url, url);
    }

    // --- the controller ---

    void deployWithoutAccountConnectsThenShips()
    {
        Harness h;
        CloudDeployController c("shop", "/sites/shop", h.services());
        QVERIFY(!c.connected());
        c.deploy();
        QCOMPARE(c.phase(), Phase::connecting);
        QCOMPARE(h.signIns, 1);
        QVERIFY(!h.shell);
        h.connectAccount();
        QCOMPARE(c.phase(), Phase::deploying);
        QVERIFY(c.connected());
        QCOMPARE(h.lookups, 1);   // one forced refresh on becoming connected
        QCOMPARE(h.configs, 1);
        QCOMPARE(h.events, QStringList{"devtools_cloud_ship"});
        QVERIFY(h.shell);
        QCOMPARE(h.shell->folder, QStringLiteral("/sites/shop"));
        const QString token = h.shell->environment.value("ZENK_BRIDGE_SESSION");
        QCOMPARE(token.size(), 36);
        QCOMPARE(token, token.toUpper());
        QCOMPARE(PromptBridge::shared().siteForSession(token), std::optional<QString>("shop"));
        // Already deploying: neither starts a second run.
        ScriptedShell* first = h.shell.data();
        c.deploy();
        c.ship();
        QCOMPARE(h.shell, first);
        h.accounts.save({"id2", "B", "", "", "tok-2", "", std::nullopt, "", "Org2"});
        QCOMPARE(h.lookups, 1);   // still connected: no new refresh
    }

    void noRunnerFails()
    {
        Harness h;
        h.connectAccount();
        h.haveRunner = false;
        CloudDeployController c("shop", "/s", h.services());
        c.ship();
        QCOMPARE(c.phase(), Phase::failed);
        QCOMPARE(c.errorMessage(), std::optional<QString>("The Torvane Cloud CLI could not be located."));
        QCOMPARE(h.configs, 1);
        QVERIFY(!c.sessionToken());
    }

    // Each row plays events onto one run: "out:<text>", "exit:<n>" (the bridge's exit
    // report, with "exit:<n>:<reason>"), "failed:<n>", "stopped", "stop" (the user).
    void runEnds_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("outputEnd");
        const auto none = std::optional<QString>();
        QTest::newRow("exit 0 then stopped ends once")
            << QStringList{"out:⠙ 0:02 Build running\n", "out:✔ Shipped: https://x.example\nDeployment completed in 1:07\n", "exit:0", "failed:3", "stopped"}
            << int(Phase::finished) << 0 << none << "1:07\n";
        QTest::newRow("stopped after failed") << QStringList{"out:boom\n", "failed:4", "stopped"} << int(Phase::failed) << 4 << none << "boom\n";
        QTest::newRow("blank output")
            << QStringList{"out:\x1b[31m│ ╭\n╰ \x1b[0m", "failed:2", "stopped"} << int(Phase::failed) << 2
            << std::optional<QString>("The Cloud CLI exited without output (exit 2).") << "The Cloud CLI exited without output (exit 2).\n";
        QTest::newRow("130 takes no text")
            << QStringList{"out:Deployment failed: x\n", "exit:130"} << int(Phase::failed) << 130 << none << "x\n";
        QTest::newRow("130 blank gets no notice") << QStringList{"exit:130"} << int(Phase::failed) << 130 << none << "";
        QTest::newRow("late failure line replaces the notice")
            << QStringList{"exit:1", "out:│ Deployment failed: quota\n│ upgrade\n"} << int(Phase::failed) << 1
            << std::optional<QString>("Deployment failed: quota upgrade") << "upgrade\n";
        QTest::newRow("report's message stays")
            << QStringList{"exit:1:token expired", "out:Deployment failed: later\n"} << int(Phase::failed) << 1
            << std::optional<QString>("token expired") << "later\n";
        QTest::newRow("user stop") << QStringList{"out:working\n", "stop", "stopped"} << int(Phase::failed) << -1 << none << "working\n";
    }
    void runEnds()
    {
        QFETCH(QStringList, script);
        QFETCH(int, phase);
        QFETCH(int, exitCode);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, outputEnd);
        Harness h;
        h.connectAccount();
        CloudDeployController c("shop", "/s", h.services());
        c.ship();
        QCOMPARE(c.phase(), Phase::deploying);
        const QString token = *c.sessionToken();
        for (const QString& step : script) {
            const QString arg = step.section(':', 1);
            if (step.startsWith("out:") && h.shell) h.shell->play(ShellEvent::output(arg));
            else if (step.startsWith("out:")) c.appendOutput(arg);   // output after the run's end
            else if (step.startsWith("failed:") && h.shell) h.shell->play(ShellEvent::failed(arg.toInt()));
            else if (step == "stopped" && h.shell) h.shell->play(ShellEvent::stopped());
            else if (step == "stop") c.stop();
            else if (step.startsWith("exit:")) {
                const QString reason = step.section(':', 2);
                PromptBridge::shared().nativeHandlers(token)->onExit(step.section(':', 1, 1).toInt(),
                                                                     reason.isEmpty() ? std::nullopt : std::optional(reason));
                QTRY_VERIFY(c.phase() != Phase::deploying);
            }
        }
        QCOMPARE(int(c.phase()), phase);
        QCOMPARE(c.exitCode(), std::optional<int>(exitCode));
        QCOMPARE(c.errorMessage(), error);
        QCOMPARE(c.output().right(outputEnd.size()), outputEnd);
        QVERIFY(!PromptBridge::shared().siteForSession(token));
        QVERIFY(!c.sessionToken());
        if (phase == int(Phase::finished)) {
            QCOMPARE(c.deployDuration(), std::optional<QString>("1:07"));
            QCOMPARE(c.deployedURL(), std::optional<QString>("https://x.example"));
            QCOMPARE(c.currentStepLabel(), QStringLiteral("Building your application…"));
            QVERIFY(h.lastLookup);
            h.lastLookup(false, std::nullopt);   // the lookup's answer replaces the printed address
            QCOMPARE(c.deployedURL(), std::optional<QString>());
        }
    }

    void promptsThroughTheBridge()
    {
        Harness h;
        h.connectAccount();
        CloudDeployController c("shop", "/s", h.services());
        c.ship();
        const QString token = *c.sessionToken();
        PromptBridge& bridge = PromptBridge::shared();
        // The runner's question, from another thread, as the API route asks it.
        QJsonObject answer;
        std::thread runner([&] {
            const QJsonObject payload{{"requestId", "r1"}, {"promptType", "select"}, {"session", token},
                                      {"options", QJsonArray{QJsonObject{{"value", "prod"}, {"label", "Production"}}}}};
            const auto pending = bridge.enqueue("r1", token, payload);
            if (*bridge.deliver(token, payload)) answer = bridge.await("r1", pending, 60);
        });
        QTRY_VERIFY(c.pending().has_value());
        QCOMPARE(c.pending()->options.first().label, QStringLiteral("Production"));
        c.answerPrompt("prod", false);
        runner.join();
        QCOMPARE(answer, (QJsonObject{{"value", "prod"}, {"cancelled", false}}));
        QCOMPARE(c.phase(), Phase::deploying);

        // A payload that cannot be shown is refused at once and said in the output.
        QVERIFY(!*bridge.deliver(token, {{"requestId", "r2"}, {"promptType", "bogus"}}));
        QTRY_COMPARE(c.errorMessage(), std::optional<QString>("Zenk could not render a Cloud prompt."));
        QVERIFY(c.output().endsWith("Zenk could not render a Cloud prompt.\n"));

        // A cancelled answer stops the run and releases any other waiting question.
        std::thread second([&] { answer = bridge.request("r3", token, {}, 60); });
        QTRY_VERIFY(bridge.isWaiting("r3"));
        std::thread asker([&] {
            bridge.deliver(token, {{"requestId", "r4"}, {"promptType", "text"}});
        });
        asker.join();
        QTRY_VERIFY(c.pending().has_value());
        c.answerPrompt(QJsonValue(), true);
        second.join();
        QCOMPARE(answer, PromptBridge::cancelledAnswer());
        QCOMPARE(c.phase(), Phase::failed);
        QCOMPARE(c.exitCode(), std::optional<int>(-1));
        c.answerPrompt("late", false);   // nothing pending: nothing happens
    }

    void linkCache()
    {
        Harness h;
        h.connectAccount();
        CloudDeployController a("shop", "/same", h.services());
        a.refreshLinkStatus(false);
        QCOMPARE(h.lookups, 1);
        h.lastLookup(true, QString("https://shop.example"));
        QVERIFY(a.linked());
        CloudDeployController b("shop2", "/same", h.services());
        QVERIFY(b.linked());   // from the cache at once
        QCOMPARE(b.deployedURL(), std::optional<QString>("https://shop.example"));
        h.now = h.now.addSecs(299);
        b.refreshLinkStatus(false);
        QCOMPARE(h.lookups, 1);
        h.now = h.now.addSecs(1);
        b.refreshLinkStatus(false);
        QCOMPARE(h.lookups, 2);
        b.refreshLinkStatus(true);
        QCOMPARE(h.lookups, 3);
        h.accounts.list.clear();
        b.refreshLinkStatus(true);
        QVERIFY(!b.linked());
        QVERIFY(!b.connected());
        QCOMPARE(h.lookups, 3);
        // reset only from a finished or failed run
        b.reset();
        QCOMPARE(b.phase(), Phase::idle);
    }

    void outputCapped()
    {
        Harness h;
        h.connectAccount();
        CloudDeployController c("shop", "/s", h.services());
        c.ship();
        const QString line = QString(1023, 'x') + '\n';
        for (int i = 0; i < 1100; ++i) c.appendOutput(line);
        QVERIFY(c.output().size() <= CloudDeployController::kOutputCap);
        QVERIFY(c.output().size() > CloudDeployController::kOutputCap - 4096);
        QVERIFY(c.output().startsWith('x'));
        QCOMPARE(c.rawOutput().size(), CloudDeployController::kRawOutputCap);
    }
};

QTEST_GUILESS_MAIN(TestCloudDeploy)
#include "tst_cloud_deploy.moc"

// The tunnel client's wrapper: the configuration it prints, the cache without the token,
// token errors, the PHP choice, and the words and standard input a scripted client gets.
#include "core/UserDefaults.h"
#include "integrations/tunnel/LantaroCli.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/tunnel/LantaroPlatform.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using namespace zenk::tunnel;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A client that logs its words and standard input and prints $FAKE_OUTPUT.
const QByteArray kFakeClient = R"PHP(<?php
$log = getenv('FAKE_LOG');
file_put_contents($log, json_encode(['argv' => array_slice($argv, 1), 'stdin' => stream_get_contents(STDIN),
                                    'service' => getenv('ZENK_LANTARO_URL')]) . "\n", FILE_APPEND);
echo getenv('FAKE_OUTPUT');
)PHP";
}

class TestTunnelCli : public QObject {
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<int>("servers");
        QTest::addColumn<std::optional<QString>>("domain");
        QTest::addColumn<QString>("server");
        const QByteArray head = R"("token":"t","plan":"pro","version":"1","latency":"5ms")";
        auto doc = [&](const QByteArray& rest) { return "{" + head + "," + rest + "}"; };
        const QByteArray two = R"({"a":{"available":true,"key":"a","region":"eu","plan":"free"},"b":{"available":false,"key":"b","region":"us","plan":"pro"}})";
        QTest::newRow("servers object") << doc(R"("default_server":"a","servers":)" + two) << true << 2 << std::optional<QString>() << "a";
        QTest::newRow("servers array") << doc(R"("default_server":"a","servers":[{"available":true,"key":"a","region":"eu","plan":"free"}])") << true << 1 << std::optional<QString>() << "a";
        QTest::newRow("servers null") << doc(R"("default_server":"a","servers":null)") << true << 0 << std::optional<QString>() << "a";
        QTest::newRow("servers number") << doc(R"("default_server":"a","servers":3)") << true << 0 << std::optional<QString>() << "a";
        QTest::newRow("server lacking a key") << doc(R"("default_server":"a","servers":[{"available":true,"key":"a","region":"eu"}])") << true << 0 << std::optional<QString>() << "a";
        QTest::newRow("domain null") << doc(R"("default_server":"a","default_domain":null)") << true << 0 << std::optional<QString>() << "a";
        QTest::newRow("domain empty") << doc(R"("default_server":"a","default_domain":"")") << true << 0 << std::optional<QString>() << "a";
        QTest::newRow("domain set") << doc(R"("default_server":"a","default_domain":"x.example")") << true << 0 << std::optional<QString>("x.example") << "a";
        QTest::newRow("main becomes free") << doc(R"("default_server":"main")") << true << 0 << std::optional<QString>() << "free";
        QTest::newRow("Main stays") << doc(R"("default_server":"Main")") << true << 0 << std::optional<QString>() << "Main";
        QTest::newRow("no token") << QByteArray(R"({"default_server":"a","plan":"p","version":"1","latency":""})") << false << 0 << std::optional<QString>() << "";
        QTest::newRow("numeric token") << QByteArray(R"({"token":1,"default_server":"a","plan":"p","version":"1","latency":""})") << false << 0 << std::optional<QString>() << "";
        QTest::newRow("not json") << QByteArray("ERROR nope") << false << 0 << std::optional<QString>() << "";
    }
    void decode()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(int, servers);
        QFETCH(std::optional<QString>, domain);
        QFETCH(QString, server);
        auto c = LantaroConfiguration::decode(json);
        QCOMPARE(c.has_value(), decodes);
        if (!c) return;
        c->normalize();
        QCOMPARE(c->servers.size(), servers);
        QCOMPARE(c->defaultDomain, domain);
        QCOMPARE(c->defaultServer, server);
    }

    void cacheHoldsNoToken()
    {
        auto c = LantaroConfiguration::decode(R"({"token":"secret-token","default_server":"a","plan":"p","version":"1","latency":"",
            "custom_domains":[{"name":"d.example","server":"a"}]})");
        QVERIFY(c);
        c->normalize();
        const QByteArray bytes = c->encodeForCache();
        QVERIFY(!bytes.contains("secret-token"));
        QVERIFY(!bytes.contains("\"token\""));
        const auto back = LantaroConfiguration::decodeCache(bytes);
        QVERIFY(back);
        QVERIFY(back->connected());
        QVERIFY(back->token.isEmpty());
        QCOMPARE(back->customDomains, c->customDomains);
        // Read back without a default domain it is "", not absent, as the client's own form.
        QCOMPARE(back->defaultDomain, std::optional<QString>(""));
        QVERIFY(!LantaroConfiguration::decodeCache("{}"));
    }

    void tokenErrors_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("none") << "Token saved.\n" << std::optional<QString>();
        QTest::newRow("empty") << "" << std::optional<QString>();
        QTest::newRow("second line") << "checking\nERROR   Invalid token. \n" << std::optional<QString>("Invalid token.");
        QTest::newRow("twice") << "ERROR first\nERROR second" << std::optional<QString>("first");
        QTest::newRow("lower case") << "error: x" << std::optional<QString>();
    }
    void tokenErrors()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<QString>, message);
        QCOMPARE(LantaroCli::tokenError(output), message);
    }

    void signOutBlanksTheToken_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("blanked");
        QTest::newRow("plain") << "<?php return ['auth_token' => 'abc', 'x' => 1];" << "<?php return ['auth_token' => '', 'x' => 1];";
        QTest::newRow("spaces, escaped quote") << "'auth_token'   =>   'a\\'b'," << "'auth_token' => '',";
        QTest::newRow("line break at the arrow") << "'auth_token'\n=>\t'abc'" << "'auth_token' => ''";
        QTest::newRow("two entries") << "'auth_token' => 'a',\n'auth_token'=>'b'" << "'auth_token' => '',\n'auth_token' => ''";
        QTest::newRow("none") << "<?php return ['default_server' => 'free'];" << "<?php return ['default_server' => 'free'];";
    }
    void signOutBlanksTheToken()
    {
        QFETCH(QString, config);
        QFETCH(QString, blanked);
        QCOMPARE(LantaroPlatform::signedOut(config), blanked);
    }

    // Keeping the "lantaro" record in line with the client's configuration: only the
    // first record changes; a name and e-mail stay; the plan names a missing organisation.
    void syncIntegration_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("withRecords");   // two "lantaro" records and a Brennock one
        QTest::addColumn<int>("lantaroRecords");
        QTest::addColumn<QString>("organization");   // of the first record; "-" none
        QTest::newRow("new, one word") << "tok" << "pro" << false << 1 << "Pro plan";
        QTest::newRow("new, two words") << "tok" << "team plus" << false << 1 << "Team Plus plan";
        QTest::newRow("new, upper case") << "tok" << "PRO" << false << 1 << "Pro plan";
        QTest::newRow("new, no plan") << "tok" << "" << false << 1 << "-";
        QTest::newRow("existing keeps its organisation") << "tok" << "pro" << true << 2 << "Acme";
        QTest::newRow("blanked removes the first") << "" << "pro" << true << 1 << "-";
        QTest::newRow("blanked, none saved") << "" << "pro" << false << 0 << "-";
    }
    void syncIntegration()
    {
        QFETCH(QString, token);
        QFETCH(QString, plan);
        QFETCH(bool, withRecords);
        QFETCH(int, lantaroRecords);
        QFETCH(QString, organization);
        QTemporaryDir dir;
        IntegrationViewModel list(dir.filePath("integrations.plist"));
        Integration first = LantaroPlatform::newIntegration();
        first.name = "Ann";
        first.email = "ann@example.test";
        first.accessToken = "old";
        first.organizationName = "Acme";
        Integration second = LantaroPlatform::newIntegration();
        second.accessToken = "second";
        Integration other;
        other.name = "Brennock";
        if (withRecords) QVERIFY(!list.storeNow({other, first, second}));
        LantaroConfiguration configuration;
        configuration.token = token;
        configuration.plan = plan;
        LantaroPlatform::syncIntegration(configuration, list);
        QCoreApplication::processEvents();   // the list's changes are queued
        const QList<Integration> saved = list.integrations(LantaroPlatform::type);
        QCOMPARE(saved.size(), lantaroRecords);
        QCOMPARE(list.integrations("brennock").size(), withRecords ? 1 : 0);
        if (saved.isEmpty()) return;
        if (withRecords && !token.isEmpty()) {
            QCOMPARE(saved.first().id, first.id);
            QCOMPARE(saved.first().name, QStringLiteral("Ann"));
            QCOMPARE(saved.first().email, QStringLiteral("ann@example.test"));
            QCOMPARE(saved.at(1).accessToken, QStringLiteral("second"));
        } else if (!withRecords) {
            QCOMPARE(saved.first().name, QStringLiteral("Lantaro"));
        } else {
            QCOMPARE(saved.first().id, second.id);   // the first went
            return;
        }
        QCOMPARE(saved.first().accessToken, token);
        QCOMPARE(saved.first().organizationName.value_or("-"), organization);
        // What a later start reads.
        QCOMPARE(IntegrationViewModel(list.filePath()).integrations(LantaroPlatform::type).first().accessToken, token);
    }

    // Recording a sign-in: the answer's user and team, with the defaults for what it
    // lacks; only the first record changes. Without PHP the token is kept nowhere.
    void storeTokenRecordsTheAccount_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<std::optional<QString>>("team");
        QTest::addColumn<bool>("existing");   // a record with organisation "Acme" first
        QTest::addColumn<QString>("recordedName");
        QTest::addColumn<QString>("organization");
        QTest::newRow("full answer") << "Ann" << "a@x.test" << std::optional<QString>("Team") << false << "Ann" << "Team";
        QTest::newRow("no user") << "" << "" << std::optional<QString>() << false << "Lantaro" << "-";
        QTest::newRow("no team keeps the organisation") << "Ann" << "" << std::optional<QString>() << true << "Ann" << "Acme";
        QTest::newRow("team replaces it") << "" << "a@x.test" << std::optional<QString>("Team") << true << "Lantaro" << "Team";
    }
    void storeTokenRecordsTheAccount()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(std::optional<QString>, team);
        QFETCH(bool, existing);
        QFETCH(QString, recordedName);
        QFETCH(QString, organization);
        QTemporaryDir dir;
        // A stand-in for the tunnel client that accepts any token.
        write(dir.filePath("bin/lantaro"), "<?php echo 'Token saved.';\n");
        IntegrationViewModel list(dir.filePath("integrations.plist"));
        Integration before = LantaroPlatform::newIntegration();
        before.email = "old@x.test";
        before.organizationName = "Acme";
        Integration second = LantaroPlatform::newIntegration();
        if (existing) QVERIFY(!list.storeNow({before, second}));
        LantaroPlatform::Setup setup;
        setup.php = [] { return std::optional<QString>("/usr/bin/php8.2"); };
        setup.binFolder = dir.filePath("bin");
        setup.home = dir.path();
        setup.integrations = &list;
        LantaroPlatform platform(setup);
        platform.storeToken("tok", name, email, team);
        QCOMPARE(platform.status(), LantaroAccountConnector::Status::savingToken);
        QTRY_VERIFY_WITH_TIMEOUT(platform.status() != LantaroAccountConnector::Status::savingToken, 20000);
        QCOMPARE(platform.errorMessage(), QString());
        QCOMPARE(platform.status(), LantaroAccountConnector::Status::connected);
        QTRY_COMPARE(list.integrations(LantaroPlatform::type).size(), existing ? 2 : 1);
        const Integration saved = list.integrations(LantaroPlatform::type).first();
        if (existing) QCOMPARE(saved.id, before.id);
        QCOMPARE(saved.name, recordedName);
        QCOMPARE(saved.email, email);
        QCOMPARE(saved.accessToken, QStringLiteral("tok"));
        QCOMPARE(saved.organizationName.value_or("-"), organization);

        LantaroPlatform::Setup noPhp = setup;
        noPhp.php = [] { return std::optional<QString>(); };
        IntegrationViewModel untouched(dir.filePath("other.plist"));
        noPhp.integrations = &untouched;
        LantaroPlatform withoutPhp(noPhp);
        withoutPhp.storeToken("tok", name, email, team);
        QCOMPARE(withoutPhp.status(), LantaroAccountConnector::Status::error);
        QCOMPARE(withoutPhp.errorMessage(), QStringLiteral("No PHP 8.2 - 8.5 installation found for Lantaro."));
        QCoreApplication::processEvents();
        QVERIFY(untouched.integrations().isEmpty());
    }

    void phpChoice_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("php");
        QTest::newRow("85 and 82") << QStringList{"php85", "php85-fpm", "php82", "php82-fpm"} << "php85";
        QTest::newRow("83 and 74") << QStringList{"php83", "php83-fpm", "php74", "php74-fpm"} << "php83";
        QTest::newRow("only 81") << QStringList{"php81", "php81-fpm"} << "";
        QTest::newRow("cli without fpm") << QStringList{"php84", "php82", "php82-fpm"} << "php82";
    }
    void phpChoice()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, php);
        QTemporaryDir dir;
        for (const QString& f : files) write(dir.filePath(f), "");
        const auto got = LantaroCli::phpBinary(dir.path());
        QCOMPARE(got.has_value(), !php.isEmpty());
        if (got) QCOMPARE(QFileInfo(*got).fileName(), php);
    }

    // The words each command sends, and a token with shell syntax arriving literally
    // on standard input, never in the argument list.
    void wordsAndToken()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath("bin dir");
        write(bin + "/lantaro", kFakeClient);
        const QString log = dir.filePath("log.jsonl");
        qputenv("FAKE_LOG", log.toUtf8());
        LantaroCli cli("/usr/bin/php8.2", bin);
        const QString token = "a'b;c $(touch " + dir.filePath("pwned") + ") `id` \"q\"";

        qputenv("FAKE_OUTPUT", "Token saved.\n");
        QVERIFY(cli.setToken(token).has_value());
        qputenv("FAKE_OUTPUT", "ERROR Invalid token.\n");
        const auto refused = cli.setToken("x");
        QVERIFY(!refused);
        QCOMPARE(refused.error().payload, QStringLiteral("Invalid token."));
        cli.setDefaultServer("eu pro");
        cli.setDefaultDomain("shop.example", "eu;1");
        cli.clearDefaultDomain();

        qputenv("FAKE_OUTPUT", R"({"token":"t","default_server":"main","default_domain":"","plan":"p","version":"1","latency":""})");
        const auto loaded = cli.loadConfiguration();
        QVERIFY(loaded);
        QCOMPARE(loaded->defaultServer, QStringLiteral("free"));
        QCOMPARE(LantaroConfiguration::cached()->defaultServer, QStringLiteral("free"));
        qputenv("FAKE_OUTPUT", "oops");
        const auto broken = cli.loadConfiguration();
        QVERIFY(!broken);
        QCOMPARE(broken.error().kind, LantaroErrorKind::jsonDecodingFailed);
        QCOMPARE(broken.error().payload, QStringLiteral("oops"));
        QVERIFY(LantaroConfiguration::cached());   // the cache keeps the last good load

        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QJsonObject> calls;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) calls << QJsonDocument::fromJson(line).object();
        QCOMPARE(calls.size(), 7);
        auto words = [&](int i) { return calls.at(i).value("argv").toVariant().toStringList(); };
        QCOMPARE(words(0), (QStringList{"token", "--no-interaction"}));
        QCOMPARE(calls.at(0).value("stdin").toString(), token + "\n");
        QCOMPARE(words(2), (QStringList{"default-server", "eu pro", "--silent"}));
        QCOMPARE(words(3), (QStringList{"default-domain", "shop.example", "--server=eu;1", "--silent"}));
        QCOMPARE(words(4), (QStringList{"default-domain:clear", "--silent"}));
        QCOMPARE(words(5), (QStringList{"info", "--servers", "--custom-domains", "--json"}));
        QVERIFY(!QFile::exists(dir.filePath("pwned")));
    }

    // Where the client is sent: the environment, then the user default, then the public
    // service; an address that would carry the token in clear is passed over.
    void serviceAddress_data()
    {
        QTest::addColumn<QByteArray>("environment");   // empty: unset
        QTest::addColumn<QString>("stored");           // empty: none
        QTest::addColumn<QString>("expected");
        const QString fallback = "https://lantaro.dev";
        QTest::newRow("nothing") << QByteArray() << "" << fallback;
        QTest::newRow("user default") << QByteArray() << "http://127.0.0.1:8123/" << "http://127.0.0.1:8123";
        QTest::newRow("environment wins") << QByteArray("https://tunnel.example") << "http://127.0.0.1:8123"
                                          << "https://tunnel.example";
        QTest::newRow("clear environment skipped") << QByteArray("http://tunnel.example") << "https://stored.example"
                                                   << "https://stored.example";
        QTest::newRow("clear default skipped") << QByteArray() << "http://stored.example" << fallback;
        QTest::newRow("localhost") << QByteArray() << "http://localhost:9" << "http://localhost:9";
        QTest::newRow("other scheme") << QByteArray() << "ftp://127.0.0.1" << fallback;
        QTest::newRow("not an address") << QByteArray("tunnel") << "" << fallback;
    }
    void serviceAddress()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const QByteArray before = qgetenv("ZENK_LANTARO_URL");
        const bool wasSet = qEnvironmentVariableIsSet("ZENK_LANTARO_URL");
        const auto restore = qScopeGuard([&] {
            if (wasSet) qputenv("ZENK_LANTARO_URL", before);
            else qunsetenv("ZENK_LANTARO_URL");
            UserDefaults::remove("lantaro_url");
        });
        if (environment.isEmpty()) qunsetenv("ZENK_LANTARO_URL");
        else qputenv("ZENK_LANTARO_URL", environment);
        if (stored.isEmpty()) UserDefaults::remove("lantaro_url");
        else UserDefaults::setValue("lantaro_url", stored);
        QCOMPARE(LantaroCli::serviceBase(), expected);

        // Every run of the client ("info" and "token" call the service) gets that address.
        QTemporaryDir dir;
        const QString bin = dir.filePath("bin");
        write(bin + "/lantaro", kFakeClient);
        const QString log = dir.filePath("log.jsonl");
        qputenv("FAKE_LOG", log.toUtf8());
        qputenv("FAKE_OUTPUT", "Token saved.\n");
        LantaroCli cli("/usr/bin/php8.2", bin);
        QVERIFY(cli.setToken("t").has_value());
        cli.loadConfiguration();
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        for (const QByteArray& line : lines)
            QCOMPARE(QJsonDocument::fromJson(line).object().value("service").toString(), expected);
    }
};

QTEST_GUILESS_MAIN(TestTunnelCli)
#include "tst_tunnel_cli.moc"

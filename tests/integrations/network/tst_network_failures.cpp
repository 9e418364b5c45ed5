// The remote-service clients on a bad network, against the loopback stand-in: a 429 with
// and without Retry-After, an answer that never comes, a refused connection, a TLS
// certificate nobody trusts and a body cut short, each met by the Brennock and Plumet
// clients and by the cloud tool's and the tunnel tool's own clients (run under PHP). Each
// says which service failed and how, repeats only what may be repeated, and only an
// authentication failure marks a Brennock account for reconnection. Every flow that a
// window starts ends its request when that window goes, and the flows that answer on the
// main thread hold no worker while the service takes its time.
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockSignIn.h"
#include "integrations/brennock/BrennockSiteActions.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudSignIn.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/plumet/Plumet.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace zenk;

namespace {

// The interpreter for both PHP tools. The first test step requires it to exist, and runPhp starts
// it by this absolute path, so PATH plays no part.
const QString php = QStringLiteral("/usr/bin/php8.2");

// Short limits so a stalled answer costs a second, not half a minute.
HttpOptions quickOptions()
{
    HttpOptions options;
    options.timeoutMs = 1000;
    // The first pause between repeats is kept tiny, so the longer waits the rows demand through
    // `leastMs` can only come from honouring Retry-After.
    options.retry.firstDelayMs = 50;
    return options;
}

// One row source for the tests. `name` selects the branch in runClient and the role in
// serviceState; `request` is both the key under which a fault is planted and the line that sent()
// counts, so it must match what the client really sends.
struct Client
{
    QString name;     // the row's client
    QString service;  // how its messages name the service
    QString request;  // the one request its operation sends, as the stand-in logs it
};

const QList<Client> clients{
    {QStringLiteral("brennock"), QStringLiteral("Brennock API"), QStringLiteral("GET /api/orgs/acme/servers/7")},
    {QStringLiteral("plumet"), QStringLiteral("Plumet API"), QStringLiteral("GET /api/projects/12/environments")},
    {QStringLiteral("cloud"), QStringLiteral("Torvane Cloud API"), QStringLiteral("GET /api/regions")},
    {QStringLiteral("tunnel"), QStringLiteral("Lantaro service"), QStringLiteral("GET /api/me")},
};

QJsonObject fault(const QString &kind, const QJsonObject &more = {})
{
    QJsonObject f = more;
    f.insert("kind", kind);
    return f;
}

} // namespace

class NetworkFailuresTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    // Holds the account store, the Plumet files and the PHP probe, and is also HOME for this
    // process and for the PHP programs, so no test reads or writes the real user's configuration.
    QTemporaryDir m_dir;
    std::unique_ptr<IntegrationViewModel> m_store;
    // The account whose tokens match the Brennock role in serviceState. Tests that need a broken
    // account change a copy, so later tests still find this one intact.
    Integration m_account;

    // The stand-in's state for one client: the Brennock role answers every /api/ path
    // when it is named, so only the client's own role is.
    QJsonObject serviceState(const QString &client, const QJsonObject &faults) const
    {
        // Faults are keyed by "METHOD /path" and lie beside the roles, so a fault can be planted
        // on a path for which no role has a route.
        QJsonObject state{{"faults", faults}};
        // "access-1" is the one access token this role knows, and "refresh-1" the one refresh
        // token it trades, for the same pair again. Other values, such as "expired" or "unknown",
        // are how tests provoke a 401 and a refused refresh.
        if (client == QLatin1String("brennock"))
            state.insert("brennock",
                         QJsonObject{{"accounts", QJsonObject{{"access-1", QJsonObject{}}}},
                                     {"routes", QJsonObject{{"GET /api/orgs/acme/servers/7",
                                                             QJsonObject{{"status", 200},
                                                                         {"json", QJsonObject{{"data", QJsonObject{{"id", 7}}}}}}}}},
                                     {"refresh", QJsonObject{{"refresh-1", QJsonObject{{"access_token", "access-1"},
                                                                                      {"refresh_token", "refresh-1"}}}}}});
        // The token has to equal the one written to the Plumet configuration in initTestCase.
        // Project 12 exists with no environments, so a request that gets through succeeds with an
        // empty list.
        if (client == QLatin1String("plumet"))
            state.insert("plumet", QJsonObject{{"token", "pl-token"},
                                               {"projects", QJsonObject{{"12", QJsonObject{{"environments", QJsonArray{}}}}}}});
        return state;
    }

    // Requests the stand-in saw: its roles log "METHOD /path" (with the credential after a
    // tab) or the bare path.
    int sent(const QString &request) const
    {
        // The part after the first space, for roles that log no method: "GET /api/me" gives
        // "/api/me". Such a bare line counts for whatever method the caller asked about.
        const QString path = request.section(QLatin1Char(' '), 1);
        int n = 0;
        for (const QString &line : m_standin.requests()) {
            // The credential after the tab goes first, then the query, so "GET
            // /api/applications?x=1" followed by a tab and a token is compared as "GET
            // /api/applications". Lines that start with "hung up" match neither form and are not
            // counted as requests.
            const QString head = line.section(QLatin1Char('\t'), 0, 0).section(QLatin1Char('?'), 0, 0);
            n += (head == request || head == path) ? 1 : 0;
        }
        return n;
    }

    // Requests whose client hung up while the stand-in held the answer.
    int hungUp(const QString &request) const
    {
        int n = 0;
        for (const QString &line : m_standin.requests())
            n += line.section(QLatin1Char('?'), 0, 0) == QStringLiteral("hung up ") + request ? 1 : 0;
        return n;
    }

    // The same limits as quickOptions, 1 s and 50 ms, in the form the PHP tools read them. The
    // tunnel tool takes its service address from here, while the cloud probe gets its own as an
    // argument.
    QProcessEnvironment phpEnvironment(const QString &base) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("ZENK_LANTARO_URL", base);
        env.insert("ZENK_LANTARO_HTTP_TIMEOUT", "1");
        env.insert("ZENK_LANTARO_RETRY_DELAY_MS", "50");
        env.insert("ZENK_CLOUD_HTTP_TIMEOUT", "1");
        env.insert("ZENK_CLOUD_RETRY_DELAY_MS", "50");
        return env;
    }

    // Runs a PHP program; its standard output.
    QString runPhp(const QStringList &arguments, const QString &base, const QByteArray &input = {})
    {
        QProcess process;
        process.setProcessEnvironment(phpEnvironment(base));
        // The -n switch makes PHP ignore php.ini, so settings on the machine cannot change the
        // result.
        process.start(php, QStringList{QStringLiteral("-n")} + arguments);
        process.write(input);
        // Closing standard input after the write gives the program an end of file, so one that
        // reads its input does not wait until the time limit.
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            return QStringLiteral("the PHP program did not end");
        // Standard output comes first because runClient recognises success by how the text starts;
        // an error message on either stream still ends up in the result.
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    }

    // One Brennock request under the recovery rule, waited for.
    static std::optional<Brennock::Result> recovered(Brennock &brennock, const BrennockCall &call, const QString &path,
                                                     const QByteArray &method = "GET")
    {
        // Two layers come back: an empty optional means no answer within 30 s, while the Result
        // inside holds the service's answer or its error. Callers must check the outer one before
        // they look at the inner one. The call is copied, so the caller's object stays as it was.
        return test::answerOf<Brennock::Result>([&](auto done) {
            brennock.requestWithRecoveryAsync(std::make_shared<BrennockCall>(call), path, method, std::nullopt, false, done);
        }, 30000);
    }

    // The client's one operation against `base`: the message it shows, empty when the
    // service's answer came through.
    QString runClient(const QString &client, const QString &base, bool *marked)
    {
        *marked = false;
        if (client == QLatin1String("brennock")) {
            // A fresh client for each run, so a reconnection mark left by an earlier row cannot
            // show up in this one.
            Brennock brennock(*m_store, ServiceHosts{QUrl(base), {}, {}});
            brennock.setHttpOptions(quickOptions());
            const auto result = recovered(brennock, BrennockCall{m_account, std::nullopt}, QStringLiteral("orgs/acme/servers/7"));
            // Delivers events already queued for this thread before the marks are read; a mark
            // that travels as a posted event would otherwise be missed and the row would pass
            // wrongly.
            QCoreApplication::sendPostedEvents();
            *marked = !brennock.reconnectRequired().isEmpty();
            if (!result)
                return QStringLiteral("no answer");
            return *result ? QString() : result->error().displayText();
        }
        if (client == QLatin1String("plumet")) {
            Plumet plumet{QUrl(base)};
            plumet.setHttpOptions(quickOptions());
            // Reads the token; the project file names no project, so nothing is sent.
            bool listed = false;
            // The listing has to call back before linkedSites returns, because `listed` is checked
            // on the very next line with no event loop in between. The request that follows relies
            // on the token read here.
            plumet.linkedSites(m_dir.filePath(QStringLiteral("plumet-project")), {}, [&](const auto &) { listed = true; });
            if (!listed)
                return QStringLiteral("the project without an id was listed late");
            const auto result = test::answerOf<Plumet::Result>(
                [&](auto done) { plumet.requestAsync(QStringLiteral("projects/12/environments"), "GET", {}, done); }, 30000);
            if (!result)
                return QStringLiteral("no answer");
            return *result ? QString() : result->error().displayText();
        }
        if (client == QLatin1String("cloud")) {
            // The probe's three arguments are the tool's bootstrap file, the base address and the
            // path. It prints "answered " before a good answer and the bare failure message
            // otherwise, which is what the return below tells apart.
            const QString output = runPhp({m_dir.filePath(QStringLiteral("api-probe.php")),
                                           test::sourceDir() + QStringLiteral("/tools/cloud-cli/src/bootstrap.php"), base,
                                           QStringLiteral("/api/regions")},
                                          base);
            return output.startsWith(QLatin1String("answered ")) ? QString() : output;
        }
        // The remaining client is the tunnel tool, run as a user would run it. With --json a good
        // answer is an object, so output that starts with a brace means success and anything else
        // is the message it shows.
        const QString output = runPhp({test::sourceDir() + QStringLiteral("/resources/bin/lantaro"), QStringLiteral("info"),
                                       QStringLiteral("--json")},
                                      base);
        return output.startsWith(QLatin1Char('{')) ? QString() : output;
    }

private slots:
    void initTestCase()
    {
        ZENK_REQUIRE_INSTALLED(QFile::exists(php), "PHP 8.2 (scripts/setup installs php8.2-cli)");
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        // The "refused" rows build their address from this port, so a zero here would make them
        // test something other than a refused connection.
        QVERIFY(m_standin.refusedPort() != 0);

        m_store = std::make_unique<IntegrationViewModel>(m_dir.filePath(QStringLiteral("integrations.plist")));
        m_account.type = QStringLiteral("brennock");
        m_account.accessToken = QStringLiteral("access-1");
        m_account.refreshToken = QStringLiteral("refresh-1");
        m_account.organizationSlug = QStringLiteral("acme");
        m_store->saveIntegration(m_account);
        // Saving may show in the list only after events have run. Later tests compare the number
        // of accounts before and after a flow, so the list has to be settled first.
        QVERIFY(test::waitFor([&] { return m_store->integrations().size() == 1; }));

        // The Plumet tool's configuration and project file, as the Plumet client reads them.
        qputenv("HOME", m_dir.path().toUtf8());
        QDir().mkpath(m_dir.filePath(QStringLiteral(".torvane-plumet")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("plumet-project")));
        QFile config(m_dir.filePath(QStringLiteral(".torvane-plumet/config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The same token as in serviceState's Plumet role; if the two differ, the Plumet rows fail
        // on authentication and not on the fault they plant.
        config.write(R"({"token": "pl-token", "team": "3"})");
        config.close();
        QFile project(m_dir.filePath(QStringLiteral("plumet-project/plumet.yml")));
        QVERIFY(project.open(QIODevice::WriteOnly));
        // A project file with a name but no id, which lets runClient load the token through
        // linkedSites without sending a request.
        project.write("name: shop\n");
        project.close();
        QDir().mkpath(m_dir.filePath(QStringLiteral("plumet-linked")));
        QFile linked(m_dir.filePath(QStringLiteral("plumet-linked/plumet.yml")));
        QVERIFY(linked.open(QIODevice::WriteOnly));
        // This project does name an id, so listing it sends GET /api/projects/12/environments, the
        // request that the Plumet flow holds open when its owner goes.
        linked.write("id: 12\n");
        linked.close();

        // The cloud tool's API class, driven as its ship command drives it.
        QFile probe(m_dir.filePath(QStringLiteral("api-probe.php")));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        // Passing getenv() hands the class the short timeout and retry delay from phpEnvironment.
        // Failures are printed without a prefix, so the output is exactly the message to compare.
        probe.write("<?php require $argv[1];\n"
                    "try { $answer = (new TorvaneCloudCli\\Api($argv[2], 'standin-cloud-token', getenv()))->get($argv[3]);\n"
                    "      echo 'answered ', json_encode($answer); }\n"
                    "catch (TorvaneCloudCli\\Failed $e) { echo $e->getMessage(); }\n");
        probe.close();

        // The tunnel tool's token, saved by the tool itself.
        m_standin.setState(serviceState(QStringLiteral("tunnel"), {}));
        // The token goes in on standard input and the tool stores it under HOME, which is m_dir,
        // where the later `info` runs find it. It has to come before any tunnel row.
        const QString saved = runPhp({test::sourceDir() + QStringLiteral("/resources/bin/lantaro"), QStringLiteral("token"),
                                      QStringLiteral("--no-interaction")},
                                     m_standin.baseUrl(), "standin-lantaro-token\n");
        // An exact comparison over both output streams, so a warning beside the success message
        // fails the setup too.
        QCOMPARE(saved, QStringLiteral("Token saved."));
    }

    void everyClientSaysWhatFailed_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("where");      // "standin", "refused" or "tls"
        QTest::addColumn<QJsonArray>("faults");  // served one per request, the last repeated
        QTest::addColumn<QString>("words");      // in the message; empty: the answer came through
        QTest::addColumn<int>("sent");           // requests the stand-in saw
        QTest::addColumn<int>("leastMs");        // the pauses the client must have waited

        struct Case {
            const char *name;
            QString where;
            QJsonArray faults;
            QString words;
            int sent;
            int leastMs;
        };
        const Case cases[] = {
            {"429 with Retry-After, three times", "standin", {fault("429", {{"retryAfter", 1}})},
             "is limiting requests: try again in 1 s", 3, 2000},
            {"429 without Retry-After, three times", "standin", {fault("429")}, "is limiting requests: try again later", 3, 0},
            {"429 with a Retry-After past the bound", "standin", {fault("429", {{"retryAfter", 120}})},
             "is limiting requests: try again in 120 s", 1, 0},
            {"429 once, then the answer", "standin", {fault("429", {{"retryAfter", 1}}), fault("pass")}, "", 2, 1000},
            {"no answer in time", "standin", {fault("stall", {{"seconds", 3}})}, "could not be reached: it did not answer in time",
             3, 0},
            {"a body cut short", "standin", {fault("truncate")}, "answer was cut short", 3, 0},
            {"a body cut short once, then the answer", "standin", {fault("truncate"), fault("pass")}, "", 2, 0},
            {"a refused connection", "refused", {}, "could not be reached: the connection was refused", 0, 0},
            {"an untrusted certificate", "tls", {}, "the secure connection failed", 0, 0},
        };
        int row = 0;
        for (const Client &client : clients) {
            for (const Case &c : cases) {
                // Each row's list differs from the last, so the stand-in starts it afresh.
                QJsonArray faults;
                for (const QJsonValue &f : c.faults) {
                    QJsonObject tagged = f.toObject();
                    tagged.insert("row", row);
                    faults.append(tagged);
                }
                // Counted up for every row, also those without faults, so no two rows share a
                // number, even across clients that run the same case.
                ++row;
                QTest::addRow("%s: %s", qPrintable(client.name), c.name)
                    << client.name << c.where << faults << c.words << c.sent << c.leastMs;
            }
        }
    }

    void everyClientSaysWhatFailed()
    {
        QFETCH(QString, client);
        QFETCH(QString, where);
        QFETCH(QJsonArray, faults);
        QFETCH(QString, words);
        QFETCH(int, sent);
        // The local `sent` hides the method of the same name, so the number gets its own name here
        // and the method is reached through `this` below.
        const int expectedSent = sent;
        QFETCH(int, leastMs);
        // The result is dereferenced unchecked, which holds because the row's client name was
        // taken from this same list.
        const Client &c = *std::find_if(clients.begin(), clients.end(), [&](const Client &x) { return x.name == client; });

        // An empty fault list must leave the request out altogether; the refused and TLS rows have
        // none, since their failure comes from the address chosen below.
        m_standin.setState(serviceState(client, faults.isEmpty() ? QJsonObject{} : QJsonObject{{c.request, faults}}));
        m_standin.clearRequests();
        const QString base = where == QLatin1String("refused")
            ? QStringLiteral("http://127.0.0.1:%1").arg(m_standin.refusedPort())
            : where == QLatin1String("tls") ? m_standin.untrustedTlsUrl() : m_standin.baseUrl();

        // The clock covers the whole run, PHP start included, so it can prove only that a client
        // waited long enough, not that it was quick.
        QElapsedTimer clock;
        clock.start();
        bool marked = false;
        const QString message = runClient(client, base, &marked);
        const qint64 took = clock.elapsed();

        if (words.isEmpty()) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
        } else {
            // The service's name may differ in case, as at the start of a sentence, but the words
            // that say what failed must match exactly.
            QVERIFY2(message.contains(c.service, Qt::CaseInsensitive) && message.contains(words), qPrintable(message));
        }
        QVERIFY2(this->sent(c.request) == expectedSent, qPrintable(m_standin.requests().join(QLatin1Char('\n'))));
        QVERIFY2(took >= leastMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        QVERIFY(!marked); // none of these is the account's fault
    }

    // A POST may have been carried out although its answer never came: it is sent once,
    // whatever the failure; a GET after the same failure is repeated.
    void onlyRequestsSafeToRepeatAreRepeated_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("sent");
        QTest::newRow("POST, no answer in time") << QByteArray("POST") << fault("stall", {{"seconds", 3}}) << 1;
        QTest::newRow("POST, 429") << QByteArray("POST") << fault("429") << 1;
        QTest::newRow("POST, a body cut short") << QByteArray("POST") << fault("truncate") << 1;
        // DELETE stands for the methods that may be repeated: the same 429 that stops a POST after
        // one request lets it use all three.
        QTest::newRow("DELETE, 429") << QByteArray("DELETE") << fault("429") << 3;
    }

    void onlyRequestsSafeToRepeatAreRepeated()
    {
        QFETCH(QByteArray, method);
        QFETCH(QJsonObject, fault);
        QFETCH(int, sent);
        // serviceState has no route for this path, so the planted fault is what answers. It is the
        // only one in its list and is served again for each repeat.
        const QString request = QString::fromLatin1(method) + QStringLiteral(" /api/orgs/acme/servers/7/reboot");
        QJsonObject tagged = fault;
        tagged.insert("row", QString::fromLatin1(QTest::currentDataTag()));
        m_standin.setState(serviceState(QStringLiteral("brennock"), QJsonObject{{request, QJsonArray{tagged}}}));
        m_standin.clearRequests();
        Brennock brennock(*m_store, ServiceHosts{QUrl(m_standin.baseUrl()), {}, {}});
        brennock.setHttpOptions(quickOptions());
        const auto answered = recovered(brennock, BrennockCall{m_account, std::nullopt},
                                        QStringLiteral("orgs/acme/servers/7/reboot"), method);
        QVERIFY(answered);
        const Brennock::Result &result = *answered;
        QVERIFY(!result);
        // The check is only on who failed; how each failure is worded is covered by
        // everyClientSaysWhatFailed.
        QVERIFY2(result.error().displayText().startsWith(QLatin1String("The Brennock API")),
                 qPrintable(result.error().displayText()));
        QCOMPARE(this->sent(request), sent);
    }

    // After a 401 the account is marked only when the service refuses its refresh token;
    // a token endpoint that is busy, silent or unreachable leaves the account alone and
    // says what happened.
    void onlyAnAuthenticationFailureMarksTheAccount_data()
    {
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QJsonArray>("tokenFaults");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the token endpoint limits requests")
            << "refresh-1" << QJsonArray{fault("429", {{"retryAfter", 1}})} << false
            << "The Brennock API is limiting requests: try again in 1 s.";
        QTest::newRow("the token endpoint does not answer")
            << "refresh-1" << QJsonArray{fault("stall", {{"seconds", 3}})} << false
            << "The Brennock API could not be reached: it did not answer in time.";
        QTest::newRow("the token endpoint's answer is cut short")
            << "refresh-1" << QJsonArray{fault("truncate")} << false
            << "The Brennock API answer was cut short: the connection closed before it was complete.";
        // No fault is needed here: "unknown" is missing from the role's refresh table, so the
        // token endpoint itself turns it down. That is the one row in which the account must be
        // marked.
        QTest::newRow("the refresh token is refused") << "unknown" << QJsonArray{} << true
                                                      << "Unauthorized access. Please check your credentials.";
    }

    void onlyAnAuthenticationFailureMarksTheAccount()
    {
        QFETCH(QString, refreshToken);
        QFETCH(QJsonArray, tokenFaults);
        QFETCH(bool, marked);
        QFETCH(QString, shown);
        QJsonArray faults;
        for (const QJsonValue &f : tokenFaults) {
            QJsonObject tagged = f.toObject();
            tagged.insert("row", QString::fromLatin1(QTest::currentDataTag()));
            faults.append(tagged);
        }
        m_standin.setState(
            serviceState(QStringLiteral("brennock"), faults.isEmpty() ? QJsonObject{} : QJsonObject{{"POST /oauth/token", faults}}));
        m_standin.clearRequests();
        Brennock brennock(*m_store, ServiceHosts{QUrl(m_standin.baseUrl()), {}, {}});
        brennock.setHttpOptions(quickOptions());
        Integration expired = m_account;
        // Not among the role's access tokens, so the first request gets a 401 and the client moves
        // on to the token endpoint, where the row's fault is waiting.
        expired.accessToken = QStringLiteral("expired");
        expired.refreshToken = refreshToken;
        const auto answered = recovered(brennock, BrennockCall{expired, std::nullopt}, QStringLiteral("orgs/acme/servers/7"));
        QVERIFY(answered);
        const Brennock::Result &result = *answered;
        QVERIFY(!result);
        QCOMPARE(result.error().displayText(), shown);
        // Waits for a mark that may arrive through the event loop. Where none is expected the
        // condition holds at once, so the events are run and the state compared again below to
        // catch a mark that comes late.
        QVERIFY(test::waitFor([&] { return !brennock.reconnectRequired().isEmpty() == marked; }));
        QCoreApplication::processEvents();
        QCOMPARE(!brennock.reconnectRequired().isEmpty(), marked);
        QCOMPARE(sent(QStringLiteral("POST /oauth/token")), 1); // a grant is never repeated
    }

    // The flows a window starts, each against a service that holds its answer: closing
    // the window (or the sheet that asked) hangs up at once, reports no success, and
    // leaves nothing behind: no account saved or marked, no deployment shown, no loading
    // mark left on.
    void everyFlowEndsWhenItsOwnerGoes_data()
    {
        // The flow's text selects the branch in the test body, and the request must be the one
        // that flow sends first or waits on, since the test holds it and then looks for its
        // hang-up.
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("request");  // the request the stand-in holds
        QTest::newRow("a Brennock request") << "request" << "GET /api/orgs/acme/servers/7";
        QTest::newRow("a linked Brennock site") << "linked site" << "GET /api/orgs/acme/servers/7";
        QTest::newRow("a project's Plumet environments") << "plumet listing" << "GET /api/projects/12/environments";
        QTest::newRow("the site's deployment") << "deploy" << "POST /api/orgs/acme/servers/7/sites/34/deployments";
        QTest::newRow("the site's last deployment") << "last deployment" << "GET /api/orgs/acme/servers/7/sites/34/deployments";
        QTest::newRow("the Brennock sign-in's user") << "brennock sign-in" << "GET /api/me";
        QTest::newRow("the cloud sign-in's session") << "cloud sign-in" << "POST /api/cli/auth-sessions";
        QTest::newRow("the cloud application lookup") << "cloud lookup" << "GET /api/applications";
    }

    void everyFlowEndsWhenItsOwnerGoes()
    {
        QFETCH(QString, flow);
        QFETCH(QString, request);
        // Only the Plumet flow needs its own role. The cloud flows run with the Brennock role,
        // which does not matter to them because their one request is held by the fault and
        // cancelled before any role's answer is used.
        m_standin.setState(serviceState(flow.startsWith(QLatin1String("plumet")) ? QStringLiteral("plumet") : QStringLiteral("brennock"),
                                        QJsonObject{{request, QJsonArray{fault("stall", {{"seconds", 10}, {"row", flow}})}}}));
        m_standin.clearRequests();
        Brennock brennock(*m_store, ServiceHosts{QUrl(m_standin.baseUrl()), {}, {}});
        HttpOptions options;
        // Longer than the 10 s for which the answer is held, so a hang-up seen within 3 s can only
        // come from closing the owner and not from the client's own time limit.
        options.timeoutMs = 20000;
        brennock.setHttpOptions(options);
        const int accountsBefore = m_store->integrations().size();
        auto *window = new QObject;
        bool reported = false;  // any answer reached the flow's caller
        // The default way to close a flow is to delete its owner. The pointer is cleared as well,
        // so the delete at the end of the test does nothing after this ran and still frees the
        // window for flows that close in another way.
        std::function<void()> close = [&window] {
            delete window;
            window = nullptr;
        };
        std::function<bool()> unchanged = [] { return true; };

        auto site = std::make_shared<BrennockSite>(QJsonObject{{"id", 34}, {"attributes", QJsonObject{{"name", "blog"}}}},
                                                   BrennockServer::fromJson(QJsonObject{{"id", 7}}));
        site->integrationId = m_account.id;
        site->orgSlug = QStringLiteral("acme");
        BrennockCall call{m_account, std::nullopt, RequestOwner(window)};
        // Declared outside the branches so that the objects live until the checks have run. They
        // are destroyed in reverse order: the spy goes before the sign-in it watches, and the
        // cloud sign-in before the accounts it points to, all of them before `brennock`.
        std::unique_ptr<cloud::IntegrationCloudAccounts> cloudAccounts;
        std::unique_ptr<cloud::CloudSignIn> cloudSignIn;
        std::unique_ptr<BrennockSignIn> brennockSignIn;
        std::unique_ptr<QSignalSpy> finished;
        std::unique_ptr<Plumet> plumet;
        // Each flow is closed after its request has reached the service.
        if (flow == QLatin1String("request")) {
            brennock.requestWithRecoveryAsync(std::make_shared<BrennockCall>(call), QStringLiteral("orgs/acme/servers/7"), "GET",
                                              std::nullopt, true, [&](const Brennock::Result &) { reported = true; });
        } else if (flow == QLatin1String("linked site")) {
            // Server 7 and site 34 of "acme". The load asks for the server, and that is the
            // request held here.
            brennock.wrap(BrennockLink{QStringLiteral("blog"), 7, 34, QStringLiteral("acme")})
                .loadRemoteSite(window, [&](const auto &) { reported = true; });
        } else if (flow == QLatin1String("plumet listing")) {
            plumet = std::make_unique<Plumet>(QUrl(m_standin.baseUrl()));
            plumet->setHttpOptions(options);
            plumet->linkedSites(m_dir.filePath(QStringLiteral("plumet-linked")), RequestOwner(window),
                                [&](const auto &) { reported = true; });
        } else if (flow == QLatin1String("deploy")) {
            auto *actions = new BrennockSiteActions(brennock, [&](const QString &, const QString &) { reported = true; });
            actions->deploy(site, [&](bool) { reported = true; });
            // The site actions are the owner in this flow: deleting them, not the window, has to
            // cancel the deployment, switch off the site's deploying state and clear its timer.
            close = [actions] { delete actions; };
            unchanged = [&] { return !site->deploying() && !site->deploymentTimer; };
        } else if (flow == QLatin1String("last deployment")) {
            brennock.loadLastDeployment(site, true, RequestOwner(window), [&] { reported = true; });
            unchanged = [&] { return !site->lastDeployment() && site->lastDeploymentLog().isEmpty(); };
        } else if (flow == QLatin1String("brennock sign-in")) {
            brennockSignIn = std::make_unique<BrennockSignIn>(brennock, OAuthCallbackRouter::shared(), [](const QUrl &) {});
            finished = std::make_unique<QSignalSpy>(brennockSignIn.get(), &BrennockSignIn::finished);
            OAuthCredential credential;
            credential.accessToken = QStringLiteral("access-new");
            credential.refreshToken = QStringLiteral("refresh-new");
            // Enters the sign-in after the browser part, with a credential already in hand, so the
            // next thing it does is ask the service who the user is. The new tokens must not reach
            // the store once it is cancelled.
            brennockSignIn->finishSignIn(credential, std::nullopt,
                                         [&](const std::expected<Integration, QString> &) { reported = true; });
            close = [&] { brennockSignIn->cancel(); };
            unchanged = [&] {
                // A cancelled sign-in still tells its listeners, exactly once, with false and the
                // cancellation text. The callback given to finishSignIn, on the other hand, must
                // stay silent, which `reported` checks.
                return finished->size() == 1 && finished->first().at(0) == false
                    && finished->first().at(1) == BrennockSignIn::cancelledText;
            };
        } else if (flow == QLatin1String("cloud sign-in")) {
            cloudAccounts = std::make_unique<cloud::IntegrationCloudAccounts>(*m_store);
            // With the session request held there is no address to open yet, so the browser
            // callback running at all would count as an answer that got through.
            cloudSignIn = std::make_unique<cloud::CloudSignIn>(m_standin.baseUrl(), cloudAccounts.get(),
                                                               [&](const QUrl &) { reported = true; });
            finished = std::make_unique<QSignalSpy>(cloudSignIn.get(), &cloud::CloudSignIn::finished);
            cloudSignIn->connectAccount();
            close = [&] { cloudSignIn->cancel(); };
            unchanged = [&] {
                // Cancelling has to undo everything the attempt set up: the status is idle again,
                // the local listener is closed, and one failed finish is reported with no account
                // added.
                return cloudSignIn->status() == cloud::CloudSignIn::Status::idle && !cloudSignIn->listenerPort()
                    && finished->size() == 1 && finished->first().at(0) == false
                    && cloudAccounts->accounts().isEmpty();
            };
        } else if (flow == QLatin1String("cloud lookup")) {
            cloud::CloudCli::resolveApplication(m_standin.baseUrl(), {QStringLiteral("standin-cloud-token")},
                                                QStringLiteral("local/shop"), RequestOwner(window),
                                                [&](const auto &) { reported = true; });
        }
        if (!reported) {
            QVERIFY2(test::waitFor([&] { return sent(request) == 1; }), qPrintable(m_standin.requests().join('\n')));
            close();
        }

        // The service sees the client hang up well before its 10 s are over.
        QVERIFY2(test::waitFor([&] { return hungUp(request) == 1; }, 3000), qPrintable(m_standin.requests().join('\n')));
        // Runs what is already queued and leaves another 100 ms for a late callback, so the checks
        // below do not pass merely because an answer had no time to arrive.
        QCoreApplication::processEvents();
        QTest::qWait(100);
        QVERIFY2(!reported, "a cancelled flow reported an answer");
        QVERIFY(unchanged());
        QVERIFY(!brennock.loading());
        QVERIFY(brennock.reconnectRequired().isEmpty());
        QCOMPARE(m_store->integrations().size(), accountsBefore);
        QCOMPARE(sent(request), 1); // nothing was repeated
        delete window;
    }

    // An owner already gone sends nothing.
    void anOwnerAlreadyGoneSendsNothing()
    {
        // The route is served without a fault, so a request sent by mistake would be answered and
        // show up both in `reported` and in the log.
        m_standin.setState(serviceState(QStringLiteral("brennock"), {}));
        m_standin.clearRequests();
        Brennock brennock(*m_store, ServiceHosts{QUrl(m_standin.baseUrl()), {}, {}});
        auto *gone = new QObject;
        // The owner is recorded while the object still exists and deleted before the request
        // starts, so the call itself has to notice that its owner has gone.
        BrennockCall late{m_account, std::nullopt, RequestOwner(gone)};
        delete gone;
        bool reported = false;
        brennock.requestWithRecoveryAsync(std::make_shared<BrennockCall>(late), QStringLiteral("orgs/acme/servers/7"), "GET",
                                          std::nullopt, true, [&](const Brennock::Result &) { reported = true; });
        QTest::qWait(200);
        QVERIFY(!reported);
        QVERIFY(!brennock.loading());
        QCOMPARE(sent(QStringLiteral("GET /api/orgs/acme/servers/7")), 0);
    }

    // The site actions and the load of a linked site wait for the service on the main
    // thread's event loop: more slow requests than the thread pool has threads are all in
    // flight at once, and not one worker is taken while they wait.
    void slowRequestsHoldNoWorker_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::newRow("a site's status") << "site status";
        QTest::newRow("a linked site") << "linked site";
    }

    void slowRequestsHoldNoWorker()
    {
        QFETCH(QString, flow);
        const QString request = QStringLiteral("GET /api/orgs/acme/sites/34");
        QJsonObject state = serviceState(QStringLiteral("brennock"),
                                         QJsonObject{{request, QJsonArray{fault("delay", {{"seconds", 1}})}}});
        // Reading a nested object out of a QJsonObject gives a copy, so the changed routes go back
        // into the role and the role back into the state; without these inserts the new route
        // would be lost.
        QJsonObject role = state.value("brennock").toObject();
        QJsonObject routes = role.value("routes").toObject();
        // The "deployed" status appears only in this answer and not in the site built by hand
        // below, so finding it at the end proves that the answer was applied.
        routes.insert(request, QJsonObject{{"status", 200},
                                           {"json", QJsonObject{{"data", QJsonObject{
                                               {"id", 34},
                                               {"attributes", QJsonObject{{"name", "blog"}, {"deployment_status", "deployed"}}}}}}}});
        role.insert("routes", routes);
        state.insert("brennock", role);
        m_standin.setState(state);
        m_standin.clearRequests();
        Brennock brennock(*m_store, ServiceHosts{QUrl(m_standin.baseUrl()), {}, {}});
        BrennockSiteActions actions(brennock, [](const QString &, const QString &) {});
        QObject window;
        // Two more than the pool can run. With 8 threads that makes 10 requests: if each held a
        // worker, two would have to queue and the busy count would show the rest.
        const int count = QThreadPool::globalInstance()->maxThreadCount() + 2;
        QList<std::shared_ptr<BrennockSite>> sites;
        int answered = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i) {
            if (flow == QLatin1String("linked site")) {
                // The load also asks for server 7, which serviceState's route answers without
                // delay; the one-second wait falls on the request for the site.
                brennock.wrap(BrennockLink{QStringLiteral("blog"), 7, 34, QStringLiteral("acme")})
                    .loadRemoteSite(&window, [&](const std::expected<std::shared_ptr<RemoteSite>, RemoteSiteError> &loaded) {
                        if (loaded)
                            sites.append(std::dynamic_pointer_cast<BrennockSite>(*loaded));
                        // Only successes are counted, so one failed load keeps the total below
                        // `count` and the wait further down runs out.
                        answered += loaded ? 1 : 0;
                    });
                continue;
            }
            auto site = std::make_shared<BrennockSite>(QJsonObject{{"id", 34}, {"attributes", QJsonObject{{"name", "blog"}}}},
                                                       BrennockServer::fromJson(QJsonObject{{"id", 7}}));
            site->integrationId = m_account.id;
            site->orgSlug = QStringLiteral("acme");
            sites.append(site);
            actions.refreshSiteStatus(site, [&](bool ok) { answered += ok ? 1 : 0; });
        }
        int busiest = 0;
        QVERIFY(test::waitFor([&] {
            // Sampled each time the condition is polled, while the answers are outstanding, and
            // kept as a maximum, so a worker that was seen busy even once fails the test.
            busiest = std::max(busiest, QThreadPool::globalInstance()->activeThreadCount());
            return answered == count;
        }, 20000));
        QCOMPARE(busiest, 0);
        // One request for each site: no answer is shared between loads and none is asked for
        // twice.
        QCOMPARE(sent(request), count);
        // One after another they would take `count` seconds.
        QVERIFY2(clock.elapsed() < (count - 1) * 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(sites.size(), count);
        for (const auto &site : sites)
            QVERIFY(site && site->deploymentStatus() == QStringLiteral("deployed"));
    }
};

// A core application is enough, because the "windows" in these tests are plain QObjects, so the
// tests run without a display.
QTEST_GUILESS_MAIN(NetworkFailuresTest)
#include "tst_network_failures.moc"

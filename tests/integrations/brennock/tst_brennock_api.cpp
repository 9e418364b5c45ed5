// The Brennock client against the loopback stand-in of the service: the mapping of each
// answer to a document or an error, the one refresh and repeat after a 401, the
// reconnection mark, paged listings, loading a linked site with two accounts, and the
// site's detail loads.
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockSignIn.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/oauth/IntegrationViewModel.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using namespace zenk;

// QTest columns carry their values by metatype, and the _data functions below use both types. The
// macro specialises a global template, so it stands outside the anonymous namespace and ahead of
// the first use.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(zenk::BrennockLink)

namespace {

// Without a second argument the answer is a bare status with no "json" key, as the 401, 404 and
// 500 cases need it.
QJsonObject answer(int status, const QJsonValue &json = QJsonValue::Undefined)
{
    QJsonObject a{{"status", status}};
    if (!json.isUndefined())
        a.insert("json", json);
    return a;
}

// The body is given as text, for answers that are empty or are not a JSON document.
QJsonObject raw(int status, const QString &text)
{
    return QJsonObject{{"status", status}, {"raw", text}};
}

// Wraps attributes in the data, id and attributes envelope in which the service returns a single
// object.
QJsonObject resource(qint64 id, const QJsonObject &attributes)
{
    return QJsonObject{{"data", QJsonObject{{"id", id}, {"attributes", attributes}}}};
}

Integration account(const QString &token, const QString &refresh, const std::optional<QString> &org)
{
    Integration integration;
    integration.email = token + QStringLiteral("@example.test");
    integration.accessToken = token;
    integration.refreshToken = refresh;
    integration.organizationSlug = org;
    return integration;
}

} // namespace

class BrennockApiTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    QTemporaryDir m_dir;
    std::unique_ptr<IntegrationViewModel> m_store;
    // Declared after the store it refers to, so that it is destroyed before it.
    std::unique_ptr<Brennock> m_client;

    // Where the stand-in's authorisation page sends the browser (it approves at once).
    QUrl followAuthorization(const QUrl &url)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        // The Location header itself is wanted. Following the redirect would request the callback
        // page and lose the code and state it carries.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // On a timeout the returned URL is empty, and the caller's comparison of the state then
        // fails.
        if (!zenk::test::waitFor([&] { return reply->isFinished(); }))
            return {};
        return QUrl(QString::fromUtf8(reply->rawHeader("Location")));
    }

    // Tokens missing from the account table, such as "stale", are answered with 401. One refresh
    // token is known: refresh-1 buys access-2 and refresh-2, and others are refused. The "issue"
    // tokens are those handed out for a sign-in code.
    void setRoutes(const QJsonObject &routes, const QJsonObject &accounts = {})
    {
        QJsonObject allAccounts{{"access-1", QJsonObject{}}, {"access-2", QJsonObject{}}};
        // Entries of the caller are inserted over the defaults, so a test can give a token routes
        // of its own.
        for (auto it = accounts.begin(); it != accounts.end(); ++it)
            allAccounts.insert(it.key(), it.value());
        m_standin.setState(QJsonObject{
            {"brennock",
             QJsonObject{{"accounts", allAccounts},
                         {"routes", routes},
                         {"refresh", QJsonObject{{"refresh-1", QJsonObject{{"access_token", "access-2"},
                                                                          {"refresh_token", "refresh-2"},
                                                                          {"expires_in", 3600}}}}},
                         {"issue", QJsonObject{{"access_token", "access-new"}, {"refresh_token", "refresh-new"},
                                               {"expires_in", 7200}}}}}});
        m_standin.clearRequests();
    }

    // A plain prefix match. Callers add a tab where a longer path begins with the same text, or
    // add the tab and the Authorization value to count the requests of one token.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : m_standin.requests())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    void resetStore(const QList<Integration> &accounts)
    {
        QFile::remove(m_dir.filePath(QStringLiteral("integrations.plist")));
        // The client has to go before its store is replaced.
        m_client.reset();
        m_store = std::make_unique<IntegrationViewModel>(m_dir.filePath(QStringLiteral("integrations.plist")));
        for (const Integration &integration : accounts)
            m_store->saveIntegration(integration);
        // Saving shows up in the store later, and a client used before that would not find its
        // accounts.
        QVERIFY(zenk::test::waitFor([&] { return m_store->integrations().size() == accounts.size(); }));
        ServiceHosts hosts{QUrl(m_standin.baseUrl()), QUrl(m_standin.baseUrl()), QUrl(m_standin.baseUrl())};
        m_client = std::make_unique<Brennock>(*m_store, hosts);
    }

    // A linked site's load, waited for.
    Brennock::SiteLoaded loadLinked(const BrennockLink &link)
    {
        const auto answer = zenk::test::answerOf<Brennock::SiteLoaded>(
            [&](auto done) { m_client->loadRemoteSite(link, {}, done); }, 20000);
        // A timeout is turned into an error with its own text, so callers deal with one result
        // type and the message tells what happened.
        if (!answer)
            return std::unexpected(BrennockError{RemoteSiteError::Service::Brennock, RemoteSiteError::Case::Unknown,
                                                 QStringLiteral("no answer")});
        return *answer;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
    }

    // Each row scripts the answers of one path and states what the caller gets, whether the
    // account ends up marked for reconnection, how many requests were sent and whether the tokens
    // were renewed.
    void mapsAnswers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<QJsonArray>("answers");
        QTest::addColumn<QString>("expected");     // "doc:<json>", "nodoc" or "error:<text shown>"
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("sent");             // requests of the path
        QTest::addColumn<bool>("refreshed");        // the account now holds access-2

        const QString unauthorized = QStringLiteral("error:Unauthorized access. Please check your credentials.");
        const QJsonObject ok = answer(200, QJsonObject{{"data", QJsonObject{{"id", 1}}}});
        QTest::newRow("200 with JSON") << QByteArray("GET") << "access-1" << "refresh-1" << QJsonArray{ok}
                                       << "doc:{\"data\":{\"id\":1}}" << false << 1 << false;
        // The first request gets a 401 for the unknown token, refresh-1 is exchanged for access-2,
        // and the repeat succeeds: two requests of the path.
        QTest::newRow("expired token: refresh, then one repeat")
            << QByteArray("GET") << "stale" << "refresh-1" << QJsonArray{ok} << "doc:{\"data\":{\"id\":1}}" << false << 2
            << true;
        QTest::newRow("refresh refused") << QByteArray("GET") << "stale" << "unknown" << QJsonArray{ok} << unauthorized
                                         << true << 1 << false;
        // With nothing to exchange, the 401 is final at once and has the same result as a refused
        // refresh.
        QTest::newRow("no refresh token") << QByteArray("GET") << "stale" << "" << QJsonArray{ok} << unauthorized << true
                                          << 1 << false;
        // The path answers 401 whatever the token. The refresh itself works, so the account keeps
        // access-2, but the second 401 ends the call instead of starting another round.
        QTest::newRow("401 again after the refresh")
            << QByteArray("GET") << "access-1" << "refresh-1" << QJsonArray{answer(401)} << unauthorized << true << 2
            << true;
        // A missing scope cannot be cured by a refresh, since the user has to grant it. The
        // account is therefore marked after one request and its tokens stay as they are.
        QTest::newRow("403 naming a SCOPE")
            << QByteArray("GET") << "access-1" << "refresh-1"
            << QJsonArray{answer(403, QJsonObject{{"message", "Token lacks the SCOPE site:meta"}})}
            << "error:This Brennock account needs to be reconnected to grant the required permissions." << true << 1
            << false;
        // The message does not mention a scope, so this is a plain lack of permission: another
        // error text and no mark.
        QTest::newRow("other 403")
            << QByteArray("GET") << "access-1" << "refresh-1" << QJsonArray{answer(403, QJsonObject{{"message", "No."}})}
            << "error:You don't have permission to access this Brennock resource." << false << 1 << false;
        // A body that cannot be parsed has no message to search and falls back to the ordinary
        // permission error.
        QTest::newRow("403 without JSON") << QByteArray("GET") << "access-1" << "refresh-1"
                                          << QJsonArray{raw(403, "<html>")}
                                          << "error:You don't have permission to access this Brennock resource." << false
                                          << 1 << false;
        QTest::newRow("404") << QByteArray("GET") << "access-1" << "refresh-1" << QJsonArray{answer(404)}
                             << "error:The resource was not found." << false << 1 << false;
        // The service's own message is not shown; the user sees the general text.
        QTest::newRow("500 with a JSON body")
            << QByteArray("GET") << "access-1" << "refresh-1"
            << QJsonArray{answer(500, QJsonObject{{"message", "Server exploded"}})}
            << "error:There was an error communicating with the Brennock API." << false << 1 << false;
        // A 204 counts as a JSON null document, while the empty 200 in the next row yields no
        // document. Callers can tell the two apart.
        QTest::newRow("DELETE answered 204") << QByteArray("DELETE") << "access-1" << "refresh-1"
                                             << QJsonArray{raw(204, "")} << "doc:null" << false << 1 << false;
        QTest::newRow("empty 200") << QByteArray("DELETE") << "access-1" << "refresh-1" << QJsonArray{raw(200, "")}
                                   << "nodoc" << false << 1 << false;
        // Text that does not parse is still a success, but one without a document.
        QTest::newRow("200 that is not JSON") << QByteArray("GET") << "access-1" << "refresh-1"
                                              << QJsonArray{raw(200, "<html>")} << "nodoc" << false << 1 << false;
        // A top-level value need not be an object or an array; a lone string is passed on as the
        // document.
        QTest::newRow("a bare JSON string") << QByteArray("GET") << "access-1" << "refresh-1"
                                            << QJsonArray{raw(200, "\"queued\"")} << "doc:\"queued\"" << false << 1
                                            << false;
    }

    void mapsAnswers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, token);
        QFETCH(QString, refresh);
        QFETCH(QJsonArray, answers);
        QFETCH(QString, expected);
        QFETCH(bool, marked);
        QFETCH(int, sent);
        QFETCH(bool, refreshed);

        // The row's name in hex gives each case a path of its own that needs no escaping, so the
        // answer sequence of one case does not run on into the next.
        const QString path = QStringLiteral("/api/orgs/acme/case-%1").arg(QString::fromLatin1(QTest::currentDataTag()).toUtf8().toHex());
        setRoutes(QJsonObject{{QString::fromLatin1(method) + QLatin1Char(' ') + path, answers}});
        const Integration integration = account(token, refresh, QStringLiteral("acme"));
        resetStore({integration});

        // The call is shared with the client, which writes renewed tokens into it; the token check
        // further down reads them from there.
        auto call = std::make_shared<BrennockCall>(BrennockCall{integration, std::nullopt});
        const auto answered = zenk::test::answerOf<Brennock::Result>([&](auto done) {
            // The method takes a path relative to the organisation, so the prefix is cut off here.
            // The call names no organisation and the account's slug "acme" supplies it again.
            m_client->siteRequestAsync(call, path.mid(QStringLiteral("/api/orgs/acme/").size()), method, std::nullopt, true, done);
        }, 20000);
        QVERIFY(answered);
        const Brennock::Result &result = *answered;
        // The result has three outcomes, written as one string to compare: an error, a success
        // without a document, or a document. The value is wrapped in an array for printing because
        // QJsonDocument is built from an array or an object, and the brackets are then cut off:
        // [null] becomes null.
        QString seen;
        if (!result)
            seen = QStringLiteral("error:") + result.error().displayText();
        else if (!result->has_value())
            seen = QStringLiteral("nodoc");
        else
            seen = QStringLiteral("doc:")
                + QString::fromUtf8(QJsonDocument(QJsonArray{result->value()}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
        QCOMPARE(seen, expected);
        QCOMPARE(count(QString::fromLatin1(method) + QLatin1Char(' ') + path), sent);
        // A mark can be set slightly after the answer; the pause keeps rows that expect none from
        // being checked too early.
        QTest::qWait(20);
        QCOMPARE(m_client->reconnectRequired().contains(integration.id), marked);
        QCOMPARE(call->integration.accessToken == QLatin1String("access-2"), refreshed);
        // The store is updated asynchronously, hence the wait.
        if (refreshed) // the renewed tokens are saved under the same id
            QVERIFY(zenk::test::waitFor([&] {
                const auto saved = m_store->integration(integration.id);
                return saved && saved->accessToken == QLatin1String("access-2") && saved->refreshToken == QLatin1String("refresh-2");
            }));
        // The token went only in the Authorization header of the API requests.
        for (const QString &line : m_standin.requests())
            QVERIFY2(!line.section(QLatin1Char('\t'), 0, 0).contains(QLatin1String("access-")), qPrintable(line));
    }

    void pagedListingRepeatsOnlyThePageThatFailed()
    {
        // The first page's path is also the beginning of the second's, which is why the counts
        // below end in a tab.
        const QString first = QStringLiteral("GET /api/orgs/acme/servers?page%5Bsize%5D=100");
        const QString second = QStringLiteral("GET /api/orgs/acme/servers?page%5Bsize%5D=100&page%5Bnumber%5D=2");
        auto server = [](int id, const char *name) {
            return QJsonObject{{"id", id}, {"attributes", QJsonObject{{"name", name}}}};
        };
        setRoutes(QJsonObject{
            {first, QJsonArray{answer(200, QJsonObject{{"data", QJsonArray{server(1, "beta"), server(2, "Alpha")}},
                                                       {"links", QJsonObject{{"next", "{base}" + second.mid(4)}}}})}},
            {second, QJsonArray{answer(401), answer(200, QJsonObject{{"data", QJsonArray{server(3, "alpha")}},
                                                                     {"links", QJsonObject{{"next", QJsonValue()}}}})}}});
        const Integration integration = account(QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("acme"));
        resetStore({integration});
        const auto answered = zenk::test::answerOf<Brennock::Servers>([&](auto done) {
            m_client->loadServers(std::make_shared<BrennockCall>(BrennockCall{integration, std::nullopt}), done);
        }, 20000);
        QVERIFY(answered);
        const Brennock::Servers &servers = *answered;
        QVERIFY2(servers, qPrintable(servers ? QString() : servers.error().displayText()));
        QStringList names;
        for (const BrennockServer &s : *servers)
            names << s.name;
        // Both pages are merged before sorting: "alpha" from the second page comes ahead of
        // "beta", which was the first entry of the first.
        QCOMPARE(names, (QStringList{"Alpha", "alpha", "beta"}));
        QCOMPARE(count(first + QLatin1Char('\t')), 1);
        // The 401 and its repeat. The first page stays at one request, so the listing went on from
        // where it failed.
        QCOMPARE(count(second + QLatin1Char('\t')), 2);
        QCOMPARE(count(QStringLiteral("POST /oauth/token")), 1);
    }

    // Two operations of one account meet a 401 at the same moment, and the service hands
    // out a new refresh token with every grant and refuses a used one: one grant is sent,
    // both operations repeat with its tokens, and the account is not marked. A later
    // operation that still holds the spent refresh token takes the same tokens instead of
    // sending it again.
    void concurrentExpiriesShareOneRefresh()
    {
        const QString path = QStringLiteral("GET /api/orgs/acme/servers/7");
        // The state is set directly because this test needs the rotation and delay settings and an
        // account table without the usual tokens. "expired" is not in it, so both operations start
        // with a 401, and the delayed grant leaves time for the second to arrive while the first
        // refresh is still under way.
        m_standin.setState(QJsonObject{
            {"brennock",
             QJsonObject{{"accounts", QJsonObject{{"rotated-access", QJsonObject{}}}},
                         {"routes", QJsonObject{{path, answer(200, resource(7, QJsonObject{{"name", "web"}}))}}},
                         {"refresh", QJsonObject{{"rotating-1", QJsonObject{{"access_token", "rotated-access"},
                                                                           {"refresh_token", "rotating-2"},
                                                                           {"expires_in", 3600}}}}},
                         {"rotate", true},
                         {"refreshDelay", 0.5}}}});
        m_standin.clearRequests();
        const Integration integration = account(QStringLiteral("expired"), QStringLiteral("rotating-1"), QStringLiteral("acme"));
        resetStore({integration});

        // Starts one operation; `seen` gets the token it ended with, or its error.
        auto operation = [this, integration](std::optional<QString> &seen) {
            // Each operation gets its own copy of the original account, so one started later still
            // holds the spent rotating-1.
            auto call = std::make_shared<BrennockCall>(BrennockCall{integration, std::nullopt});
            m_client->requestWithRecoveryAsync(call, QStringLiteral("orgs/acme/servers/7"), "GET", std::nullopt, false,
                                               [call, &seen](const Brennock::Result &result) {
                // Reading the token from the call shows which one the operation ended with, not
                // just that it succeeded.
                seen = result ? call->integration.accessToken : result.error().displayText();
            });
        };
        std::optional<QString> first;
        std::optional<QString> second;
        operation(first);
        operation(second);
        QVERIFY(zenk::test::waitFor([&] { return first && second; }, 20000));
        QCOMPARE(*first, QStringLiteral("rotated-access"));
        QCOMPARE(*second, QStringLiteral("rotated-access"));
        QCOMPARE(count(QStringLiteral("POST /oauth/token")), 1);
        // Two requests refused with 401 and two repeats with the shared token.
        QCOMPARE(count(path + QLatin1Char('\t')), 4);

        std::optional<QString> later;
        operation(later);
        QVERIFY(zenk::test::waitFor([&] { return later.has_value(); }, 20000));
        QCOMPARE(*later, QStringLiteral("rotated-access"));
        // Still one grant: the later operation took the tokens already obtained. Sending
        // rotating-1 again would have been refused and would have marked the account.
        QCOMPARE(count(QStringLiteral("POST /oauth/token")), 1);
        // Delivers what is still queued, so that a mark on its way would be seen by the next
        // check.
        QCoreApplication::sendPostedEvents();
        QVERIFY(m_client->reconnectRequired().isEmpty());
        QVERIFY(zenk::test::waitFor([&] {
            const auto saved = m_store->integration(integration.id);
            return saved && saved->refreshToken == QLatin1String("rotating-2");
        }));
    }

    void sitesOfAServerAreSortedStably()
    {
        auto site = [](int id, const char *name) {
            return QJsonObject{{"id", id}, {"attributes", QJsonObject{{"name", name}}}};
        };
        // The route lies under "other" while the account's own organisation is "acme": the
        // organisation named in the call takes precedence. The answer has no links, which ends the
        // listing after one page.
        setRoutes(QJsonObject{{"GET /api/orgs/other/servers/12/sites?page%5Bsize%5D=100",
                               answer(200, QJsonObject{{"data", QJsonArray{site(1, "beta"), site(2, "alpha"), site(3, "Alpha")}}})}});
        const Integration integration = account(QStringLiteral("access-1"), {}, QStringLiteral("acme"));
        resetStore({integration});
        BrennockServer server;
        server.id = 12;
        const auto answered = zenk::test::answerOf<Brennock::Sites>([&](auto done) {
            m_client->loadSites(std::make_shared<BrennockCall>(BrennockCall{integration, QStringLiteral("other")}), server, done);
        }, 20000);
        QVERIFY(answered);
        const Brennock::Sites &sites = *answered;
        QVERIFY(sites);
        QStringList names;
        for (const auto &s : *sites)
            names << s->name;
        // Case is ignored, so sites 2 and 3 compare equal and keep the order of the listing. A
        // case-sensitive sort would put "Alpha" first.
        QCOMPARE(names, (QStringList{"alpha", "Alpha", "beta"}));
        // The site remembers the organisation it was listed under and the account used, which
        // later requests for it need.
        QCOMPARE(sites->first()->orgSlug, std::optional<QString>(QStringLiteral("other")));
        QCOMPARE(sites->first()->integrationId, integration.id);
    }

    void listingsRefuseBeforeSendingAnything_data()
    {
        QTest::addColumn<std::optional<QString>>("org");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("expected");
        // Without a slug the listing is refused before a request is made.
        QTest::newRow("no organisation")
            << std::optional<QString>() << QString() << "No Brennock organization is selected yet.";
        // The first page is fetched, but its link leaves the configured host. Following it would
        // send the account's token elsewhere, so the listing ends with an error and the page
        // already read is not returned.
        QTest::newRow("next link to another host")
            << std::optional<QString>(QStringLiteral("acme")) << "http://127.0.0.2:1/api/orgs/acme/servers?page=2"
            << "There was an error communicating with the Brennock API.";
    }

    void listingsRefuseBeforeSendingAnything()
    {
        QFETCH(std::optional<QString>, org);
        QFETCH(QString, next);
        QFETCH(QString, expected);
        setRoutes(QJsonObject{{"GET /api/orgs/acme/servers?page%5Bsize%5D=100",
                               answer(200, QJsonObject{{"data", QJsonArray{}}, {"links", QJsonObject{{"next", next}}}})}});
        const Integration integration = account(QStringLiteral("access-1"), QStringLiteral("refresh-1"), org);
        resetStore({integration});
        const auto answered = zenk::test::answerOf<Brennock::Servers>([&](auto done) {
            m_client->loadServers(std::make_shared<BrennockCall>(BrennockCall{integration, std::nullopt}), done);
        }, 20000);
        QVERIFY(answered);
        const Brennock::Servers &servers = *answered;
        QVERIFY(!servers);
        QCOMPARE(servers.error().displayText(), expected);
        // An empty slug put into the path would show up as a double slash.
        QCOMPARE(count(QStringLiteral("GET /api/orgs//")), 0);
        // One request is the first page of the row with a foreign link; the row without an
        // organisation sends none.
        QCOMPARE(m_standin.requests().size(), org ? 1 : 0);
    }

    // The first account can load the site in each row; the rows vary how the second one fails. A
    // failed server request merely rules that account out, but once the server request has
    // succeeded, a failure of the second account decides the result although the first has the
    // site.
    void loadsALinkedSiteWithEveryAccount_data()
    {
        QTest::addColumn<QJsonObject>("second");    // routes of the second account
        QTest::addColumn<QString>("expected");      // site name or the error shown
        const QJsonObject serverOk = resource(12, QJsonObject{{"name", "web-1"}, {"ip_address", "203.0.113.5"}});
        QTest::newRow("second fails the server request")
            << QJsonObject{{"GET /api/orgs/acme/servers/12", answer(500)}} << "site:blog.example.test";
        // The server is found and the site is not, and this ends the whole load with the general
        // error instead of the 404 text.
        QTest::newRow("second fails the site request")
            << QJsonObject{{"GET /api/orgs/acme/servers/12", answer(200, serverOk)},
                           {"GET /api/orgs/acme/sites/34", answer(404)}}
            << "No site found";
        // An empty 200 is a success without a document, so it is not treated like the failed
        // request of the first row.
        QTest::newRow("second answers the server without a body")
            << QJsonObject{{"GET /api/orgs/acme/servers/12", raw(200, "")}} << "No site found";
    }

    void loadsALinkedSiteWithEveryAccount()
    {
        QFETCH(QJsonObject, second);
        QFETCH(QString, expected);
        const QJsonObject firstRoutes{
            {"GET /api/orgs/acme/servers/12", answer(200, resource(12, QJsonObject{{"name", "web-1"}, {"ip_address", "203.0.113.5"}}))},
            {"GET /api/orgs/acme/sites/34",
             answer(200, resource(34, QJsonObject{{"name", "blog.example.test"}, {"user", "zenk"}, {"deployment_status", "deployed"}}))}};
        // There are no common routes. Each token has its own, so the same path can answer
        // differently for the two accounts.
        setRoutes({}, QJsonObject{{"access-a", QJsonObject{{"routes", firstRoutes}}},
                                  {"access-b", QJsonObject{{"routes", second}}}});
        resetStore({account(QStringLiteral("access-a"), {}, QStringLiteral("mine")),
                    account(QStringLiteral("access-b"), {}, QStringLiteral("theirs"))});
        // The link's slug differs from the organisations of both accounts, which shows whose slug
        // ends up in the path.
        const auto site = loadLinked(BrennockLink{QStringLiteral("blog"), 12, 34, QStringLiteral("acme")});
        const QString seen = site ? QStringLiteral("site:") + (*site)->name : site.error().displayText();
        QCOMPARE(seen, expected);
        // Both accounts were asked, each with its own token, both in the link's organisation.
        QCOMPARE(count(QStringLiteral("GET /api/orgs/acme/servers/12\tBearer access-a")), 1);
        QCOMPARE(count(QStringLiteral("GET /api/orgs/acme/servers/12\tBearer access-b")), 1);
        QCOMPARE(count(QStringLiteral("GET /api/orgs/mine")) + count(QStringLiteral("GET /api/orgs/theirs")), 0);
        // The address comes from the server answer and the status from the site answer, so both
        // requests went into the loaded site.
        if (site) {
            QCOMPARE((*site)->server.ipAddress, QStringLiteral("203.0.113.5"));
            QCOMPARE((*site)->deploymentStatus(), QStringLiteral("deployed"));
        }
    }

    // Both numbers are required to build the paths, and their absence is reported as a bad
    // configuration. A missing account or organisation is reported as a site that was not found.
    void linkedSiteFailuresBeforeAnyRequest_data()
    {
        QTest::addColumn<BrennockLink>("link");
        QTest::addColumn<int>("accounts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no site number") << BrennockLink{QStringLiteral("blog"), 12, std::nullopt, std::nullopt} << 1
                                        << "Invalid site configuration";
        QTest::newRow("no server number") << BrennockLink{QStringLiteral("blog"), std::nullopt, 34, std::nullopt} << 1
                                          << "Invalid site configuration";
        QTest::newRow("no account") << BrennockLink{QStringLiteral("blog"), 12, 34, std::nullopt} << 0 << "No site found";
        // The slug comes from the link or else from the account. Here neither has one, so the
        // account cannot be asked.
        QTest::newRow("account without organisation, link without slug")
            << BrennockLink{QStringLiteral("blog"), 12, 34, std::nullopt} << 1 << "No site found";
    }

    void linkedSiteFailuresBeforeAnyRequest()
    {
        QFETCH(BrennockLink, link);
        QFETCH(int, accounts);
        QFETCH(QString, expected);
        setRoutes({});
        QList<Integration> saved;
        if (accounts)
            saved << account(QStringLiteral("access-1"), {}, std::nullopt);
        resetStore(saved);
        const auto site = loadLinked(link);
        QVERIFY(!site);
        QCOMPARE(site.error().displayText(), expected);
        // Every row has to fail from local data alone.
        QCOMPARE(m_standin.requests().size(), 0);
    }

    void detailLoadsFillThePublishedFields()
    {
        const QString site = QStringLiteral("/api/orgs/acme/servers/12/sites/34");
        // Two routes answer in sequence. Deployments are empty at first and then list number 9;
        // the environment is delivered once and is then a 404. The log's output is a number on
        // purpose, to show that it is turned into text.
        setRoutes(QJsonObject{
            {"GET /api/orgs/acme/servers/12", answer(200, resource(12, QJsonObject{{"name", "web-1"}}))},
            {"GET /api/orgs/acme/sites/34", answer(200, resource(34, QJsonObject{{"name", "blog"}}))},
            {"GET " + site + "/deployments",
             QJsonArray{answer(200, QJsonObject{{"data", QJsonArray{}}}),
                        answer(200, QJsonObject{{"data", QJsonArray{QJsonObject{
                                                             {"id", 9},
                                                             {"attributes", QJsonObject{{"type", "push to deploy"},
                                                                                        {"ended_at", "2026-01-02T03:04:05Z"}}}}}}})}},
            {"GET " + site + "/deployments/9/log", answer(200, resource(9, QJsonObject{{"output", 42}}))},
            {"GET " + site + "/environment",
             QJsonArray{answer(200, resource(1, QJsonObject{{"content", "APP_KEY=x\n"}})), answer(404)}}});
        resetStore({account(QStringLiteral("access-1"), {}, QStringLiteral("acme"))});
        // The link has no slug, so the account's "acme" is used in the paths.
        auto loaded = loadLinked(BrennockLink{QStringLiteral("blog"), 12, 34, std::nullopt});
        QVERIFY(loaded);
        const std::shared_ptr<BrennockSite> s = *loaded;

        // An empty list leaves both fields as they were.
        bool loadedOnce = false;
        // The callback reports that the load ended, which is needed here because an empty list
        // changes no field that could be waited for.
        m_client->loadLastDeployment(s, true, {}, [&] { loadedOnce = true; });
        QVERIFY(zenk::test::waitFor([&] { return loadedOnce; }));
        QVERIFY(!s->lastDeployment());
        m_client->loadLastDeployment(s, false);
        // The log's path contains the deployment id, so it is requested after the listing; once
        // the log is there, the deployment is too.
        QVERIFY(zenk::test::waitFor([&] { return s->lastDeploymentLog() == QLatin1String("42"); }));
        QCOMPARE(s->lastDeployment()->id, 9);
        // "push to deploy" is shown with each word capitalised.
        QCOMPARE(s->lastDeployment()->displayableType, QStringLiteral("Push To Deploy"));

        auto loadEnvironment = [&] {
            // The outer optional is empty on a timeout and the inner value tells success from
            // error, so both have to be tested.
            std::optional<std::expected<void, BrennockError>> loaded;
            m_client->loadEnvironment(s, {}, [&](const auto &answer) { loaded = answer; });
            zenk::test::waitFor([&] { return loaded.has_value(); });
            return loaded;
        };
        const auto filled = loadEnvironment();
        QVERIFY(filled && *filled);
        QCOMPARE(s->env(), QStringLiteral("APP_KEY=x\n"));
        const auto failed = loadEnvironment();
        QVERIFY(failed && !*failed);
        QCOMPARE(failed->error().displayText(), QStringLiteral("The resource was not found."));
        // A failed load leaves the text from the earlier successful one in place.
        QCOMPARE(s->env(), QStringLiteral("APP_KEY=x\n"));
        // The loading state may end shortly after the last callback, so it is waited for.
        QVERIFY(zenk::test::waitFor([&] { return !m_client->loading(); }));
    }

    // The rows differ in how the organisation is chosen from the two listed, alpha and beta. A
    // saved slug is kept if the listing still has it; otherwise the first entry is taken.
    void signsInWithPkceThroughTheRouter_data()
    {
        QTest::addColumn<bool>("renewing");
        QTest::addColumn<std::optional<QString>>("savedSlug");
        QTest::addColumn<QString>("expectedSlug");
        QTest::newRow("new account takes the first organisation") << false << std::optional<QString>() << "alpha";
        QTest::newRow("renewing keeps a listed organisation")
            << true << std::optional<QString>(QStringLiteral("beta")) << "beta";
        QTest::newRow("renewing switches an unlisted one to the first")
            << true << std::optional<QString>(QStringLiteral("gone")) << "alpha";
    }

    void signsInWithPkceThroughTheRouter()
    {
        QFETCH(bool, renewing);
        QFETCH(std::optional<QString>, savedSlug);
        QFETCH(QString, expectedSlug);
        auto org = [](const char *slug, const char *name) {
            return QJsonObject{{"id", 1}, {"attributes", QJsonObject{{"slug", slug}, {"name", name}}}};
        };
        // The profile and organisation routes belong to access-new alone, the token issued for the
        // code, so the sign-in can complete only if it uses that token and not the old one.
        setRoutes({}, QJsonObject{{"access-new", QJsonObject{{"routes", QJsonObject{
            {"GET /api/me", answer(200, resource(77, QJsonObject{{"name", "Ada"}, {"email", "ada@example.test"}}))},
            {"GET /api/orgs?page%5Bsize%5D=100",
             answer(200, QJsonObject{{"data", QJsonArray{org("alpha", "Alpha Inc"), org("beta", "Beta Ltd")}}})}}}}}});
        Integration old = account(QStringLiteral("stale"), QStringLiteral("old-refresh"), savedSlug);
        resetStore(renewing ? QList<Integration>{old} : QList<Integration>{});
        // The account is marked; a finished sign-in of the same account clears the mark.
        BrennockCall marked{old, std::nullopt};
        // The old account is marked in both variants, even where it is not in the store, so that
        // the check after the sign-in can tell whose mark is cleared.
        m_client->markReconnectRequired(marked);
        QVERIFY(zenk::test::waitFor([&] { return m_client->reconnectRequired().contains(old.id); }));

        OAuthCallbackRouter router;
        QUrl opened;
        // The function that would open a browser just records the address, and the test plays the
        // browser itself.
        BrennockSignIn signIn(*m_client, router, [&](const QUrl &url) { opened = url; });
        QSignalSpy finished(&signIn, &BrennockSignIn::finished);
        signIn.connect(renewing ? std::optional<Integration>(old) : std::nullopt);
        QVERIFY(zenk::test::waitFor([&] { return opened.isValid(); }));

        const QUrlQuery query(opened);
        QCOMPARE(opened.path(), QStringLiteral("/oauth/authorize"));
        QCOMPARE(query.queryItemValue("client_id"), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue("response_type"), QStringLiteral("code"));
        QCOMPARE(query.queryItemValue("scope", QUrl::FullyDecoded),
                 QStringLiteral("user:view organization:view server:view site:meta site:manage-deploys site:manage-commands"));
        QCOMPARE(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), m_standin.baseUrl() + "/integrations/brennock");
        QCOMPARE(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
        // An S256 challenge is a SHA-256 digest of 32 bytes in base64url without padding, which
        // always gives 43 characters.
        QCOMPARE(query.queryItemValue("code_challenge").size(), 43);
        const QString state = query.queryItemValue("state");
        QCOMPARE(state.size(), 20);
        // The router has to know the state before the browser is sent off, or the callback could
        // not be matched to this sign-in.
        QVERIFY(router.isPending(state));

        // The browser and the web site's page: the code and state reach the URL scheme.
        const QUrl back = followAuthorization(opened);
        QCOMPARE(QUrlQuery(back).queryItemValue("state"), state);
        // A callback with an unknown state is refused and leaves the pending sign-in untouched, as
        // the real one succeeds right after it.
        QVERIFY(!router.route(QStringLiteral("zenk://oauth?code=forged&state=other")));
        // The query moves from the web address to the app's own scheme. Keeping it fully encoded
        // preserves escaped characters in the code.
        QVERIFY(router.route(QStringLiteral("zenk://oauth?") + back.query(QUrl::FullyEncoded)));

        QVERIFY(zenk::test::waitFor([&] { return finished.count() == 1; }, 10000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        // One account in both variants: renewing replaces the tokens of the existing entry instead
        // of adding a second.
        QVERIFY(zenk::test::waitFor([&] {
            const auto all = m_store->integrations();
            return all.size() == 1 && all.first().accessToken == QLatin1String("access-new");
        }));
        const Integration saved = m_store->integrations().first();
        // A renewed account keeps its id, so sites linked to it remain linked; a new sign-in gets
        // a different one.
        QCOMPARE(saved.id == old.id, renewing);
        QCOMPARE(saved.type, QStringLiteral("brennock"));
        QCOMPARE(saved.userId, 77);
        QCOMPARE(saved.email, QStringLiteral("ada@example.test"));
        QCOMPARE(saved.refreshToken, QStringLiteral("refresh-new"));
        QVERIFY(saved.expiresAt.has_value());
        QCOMPARE(saved.organizationSlug, std::optional<QString>(expectedSlug));
        // Renewing clears the mark. A new account has another id, so the mark set on the old one
        // stays.
        QVERIFY(zenk::test::waitFor([&] { return m_client->reconnectRequired().contains(old.id) != renewing; }));
        // The token request authenticated as the public client "1" with an empty secret.
        QCOMPARE(count(QStringLiteral("POST /oauth/token\tBasic MTo=")), 1);
        // A state is good for one callback and is no longer pending once the sign-in has finished.
        QVERIFY(!router.isPending(state));
    }

    // The callback itself is in order and reaches the sign-in; it is the token request that fails.
    // The sign-in must still report an end, with false, and leave the store empty.
    void aRefusedCodeExchangeSavesNothing()
    {
        setRoutes({});
        resetStore({});
        OAuthCallbackRouter router;
        QUrl opened;
        BrennockSignIn signIn(*m_client, router, [&](const QUrl &url) { opened = url; });
        QSignalSpy finished(&signIn, &BrennockSignIn::finished);
        signIn.connect(std::nullopt);
        QVERIFY(zenk::test::waitFor([&] { return opened.isValid(); }));
        // The genuine state is taken from the opened address, since with another one the router
        // would refuse the callback and the exchange would not be reached.
        const QString state = QUrlQuery(opened).queryItemValue("state");
        // A code the service never issued: the exchange is refused.
        QVERIFY(router.route(QStringLiteral("zenk://oauth?code=never-issued&state=") + state));
        QVERIFY(zenk::test::waitFor([&] { return finished.count() == 1; }, 10000));
        QVERIFY(!finished.first().at(0).toBool());
        // Saving is asynchronous, so an account stored by mistake gets time to appear before the
        // check.
        QTest::qWait(50);
        QVERIFY(m_store->integrations().isEmpty());
    }
};

// The tests need an event loop for network replies and queued calls but no windows, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(BrennockApiTest)
#include "tst_brennock_api.moc"

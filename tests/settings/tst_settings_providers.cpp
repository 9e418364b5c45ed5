// The AI providers' view rules against a stand-in sidecar (a QWebSocketServer on loopback
// at the port the application's preferences name): the provider list and its cap,
// silence, the connect flows' frames, engine errors, the sign-in pages that are opened,
// and a listener of another user that gets nothing. tst_settings_providers_e2e lists the
// providers through the real sidecar.

#include "FakeSettingsTimer.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "services/ZenkDevtools.h"
#include "settings/AiProvidersModel.h"
#include "settings/OpenCodeEngineInstall.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace zenk;

namespace {

// The sidecar: remembers the upgrade's headers and every frame, and answers the provider
// list with `all` and `connected` unless it is told to stay silent.
class StandInSidecar : public QObject {
public:
    // Plain WebSocket without TLS, as the connection stays on loopback.
    QWebSocketServer server{QStringLiteral("sidecar"), QWebSocketServer::NonSecureMode};
    // One entry for each connection, so its size tells how often the model connected.
    QList<QUrl> upgrades;
    // Frames of all sockets in order of arrival, which is what lets a test speak of the last
    // frame.
    QList<QJsonObject> frames;
    // Both arrays are read when a request arrives, so a test can change them after listen() and
    // the next answer follows.
    QJsonArray all;
    QJsonArray connected;
    // Holds back the provider list alone; the extra replies are still sent.
    bool silent = false;
    // Extra answers by frame type, sent back on the same socket.
    QHash<QString, QList<QJsonObject>> replies;

    // Port 0 lets the system pick a free port, which useForTheApplication() then writes to the
    // preferences. False means the server could not listen.
    bool listen()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // The server stays the parent of the socket, so the socket goes when the sidecar does.
            QWebSocket* socket = server.nextPendingConnection();
            upgrades << socket->requestUrl();
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
                // Text that is no JSON object becomes an empty frame and is still recorded, so the
                // count of frames covers everything received.
                const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                frames << frame;
                // These go out before the silence check and before the list answer.
                for (const QJsonObject& reply : replies.value(frame.value("type").toString()))
                    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
                if (silent || frame.value("type").toString() != "opencode.providers.list")
                    return;
                // The request's id is echoed so that the answer can be matched to the request it
                // belongs to.
                const QJsonObject answer{{"type", "opencode.providers"}, {"requestId", frame.value("requestId")},
                                         {"all", all}, {"connected", connected}};
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
            });
        });
        return true;
    }
    // The application's clients find the sidecar at the port its preferences name.
    void useForTheApplication() const { UserDefaults::setValue("devtools_port", server.serverPort()); }
};

// Builds one entry of the provider list. The models are an object keyed by the lower-case name, so
// "Claude Sonnet" is stored under "claude sonnet", and two names that differ only in case would
// become one model.
QJsonObject provider(const QString& id, const QString& name, const QStringList& models = {})
{
    QJsonObject byKey;
    for (const QString& model : models)
        byKey.insert(model.toLower(), QJsonObject{{"name", model}});
    return {{"id", id}, {"name", name}, {"models", byKey}};
}

// Keeps the order of the rows, so comparing the result checks sorting as well as content.
QStringList names(const QVariantList& rows)
{
    QStringList list;
    for (const QVariant& row : rows)
        list << row.toMap().value("name").toString();
    return list;
}

} // namespace

class SettingsProvidersTest : public QObject {
    Q_OBJECT

private:
    // Compared with the token in the upgrade's address, and looked for in what a foreign listener
    // received.
    QString m_token;

private slots:
    void initTestCase()
    {
        // The token as the application makes it for its sidecar.
        const auto token = ZenkDevtools::ensureToken(ZenkDevtools::dataFolder());
        // The error is read only when there is no token, since a result holding a value has no
        // error to give.
        QVERIFY2(token, token ? "" : qPrintable(token.error()));
        m_token = *token;
    }

    void theListArrivesWithTheTokenAndIsCapped()
    {
        StandInSidecar sidecar;
        QVERIFY(sidecar.listen());
        // Four providers that are featured or connected, then 57 that are neither, which makes 61
        // in the list and 57 among the others.
        sidecar.all << provider("anthropic", "Anthropic", {"Claude Sonnet", "Claude Haiku"})
                    << provider("openai", "OpenAI") << provider("google", "Google")
                    << provider("claude-code", "Claude Code");
        // Two digits keep text order and number order alike, and let a search for "provider 5"
        // match 50 to 57 but not "Provider 05". The first one alone gets a model, for the singular
        // in its detail.
        for (int i = 1; i <= 57; ++i)
            sidecar.all << provider(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')),
                                    QStringLiteral("Provider %1").arg(i, 2, 10, QLatin1Char('0')), i == 1 ? QStringList{"One"} : QStringList{});
        // The last id is missing from the full list on purpose: the row has to fall back to the
        // id.
        sidecar.connected = {"anthropic", "claude-code", "gone"};
        sidecar.useForTheApplication();

        // These timers run out when the test fires them. They are declared before the model
        // because locals are destroyed in reverse order, so the model never outlives them.
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        QCOMPARE(model.statusText(), QString("Connecting to Zenk's AI engine…"));
        model.start();
        QTRY_COMPARE(model.stateName(), QString("ready"));
        // One connection and one frame: starting must not ask twice.
        QCOMPARE(sidecar.upgrades.size(), 1);
        QCOMPARE(sidecar.upgrades.first().path(), QString("/ws"));
        // The token travels in the query of the upgrade address, so it is there before any frame
        // is sent.
        QCOMPARE(QUrlQuery(sidecar.upgrades.first()).queryItemValue("token"), m_token);
        QCOMPARE(sidecar.frames.size(), 1);
        QCOMPARE(sidecar.frames.first().value("type").toString(), QString("opencode.providers.list"));
        QVERIFY(!sidecar.frames.first().value("requestId").toString().isEmpty());

        // Connected, by name; one the engine does not list shows its id.
        QCOMPARE(names(model.connectedRows()), (QStringList{"Anthropic", "Claude Code", "gone"}));
        // The detail counts the models of a listed provider. The one missing from the list has no
        // count and reads "Connected".
        QCOMPARE(model.connectedRows().at(0).toMap().value("detail").toString(), QString("2 models"));
        QCOMPARE(model.connectedRows().at(2).toMap().value("detail").toString(), QString("Connected"));
        QCOMPARE(model.connectedRows().at(1).toMap().value("canDisconnect").toBool(), false);
        // Featured and not connected, in the featured order.
        QCOMPARE(names(model.availableRows()), (QStringList{"OpenAI", "Google"}));
        // The others (neither featured nor connected): 40 rows of 57 and the line that says so.
        QCOMPARE(model.otherProviders().size(), 57);
        QCOMPARE(model.otherRows().size(), 40);
        QCOMPARE(model.otherRows().at(0).toMap().value("detail").toString(), QString("1 model"));
        QCOMPARE(model.otherRows().at(1).toMap().value("detail").toString(), QString("0 models"));
        QCOMPARE(model.otherFootnote(), QString("Showing 40 of 57 — refine your search to narrow it down."));
        // The search ignores case and outer spaces. It leaves eight rows, below the cap of 40, so
        // the footnote disappears.
        model.setSearch("  PROVIDER 5");
        QCOMPARE(names(model.otherRows()),
                 (QStringList{"Provider 50", "Provider 51", "Provider 52", "Provider 53", "Provider 54",
                              "Provider 55", "Provider 56", "Provider 57"}));
        QCOMPARE(model.otherFootnote(), QString());
        model.setSearch("zzz ");
        // The message quotes the search as typed, including the space at its end, although
        // matching trims it.
        QCOMPARE(model.otherFootnote(), QString("No providers match “zzz ”."));
        // The first timer limits the wait for the engine; once the list has arrived it must no
        // longer run.
        QVERIFY(!timers.made.first()->isActive());
        model.stop();
    }

    void silenceMeansUnreachableAndRetryAsksAgain()
    {
        StandInSidecar sidecar;
        sidecar.silent = true;
        QVERIFY(sidecar.listen());
        sidecar.useForTheApplication();
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        model.start();
        // Waits for the request to reach the sidecar, so that the answer is what is missing and
        // not the connection.
        QTRY_COMPARE(sidecar.frames.size(), 1);
        QCOMPARE(timers.made.first()->interval, 30000);
        // Fired by hand in place of waiting 30 seconds.
        QVERIFY(timers.made.first()->fire());
        QCOMPARE(model.stateName(), QString("unreachable"));
        QCOMPARE(model.statusText(), QString("Couldn't reach Zenk's AI engine."));
        sidecar.silent = false;
        model.retry();
        // The state changes within retry() itself, before the new connection can answer.
        QCOMPARE(model.stateName(), QString("connecting"));
        QTRY_COMPARE(model.stateName(), QString("ready"));
        // A retry opens a second connection; it does not reuse the silent one.
        QCOMPARE(sidecar.upgrades.size(), 2);
        model.stop();
    }

    void theConnectFlowsSendTheirFrames()
    {
        // One model goes through three flows in turn: a typed key, a pasted code and a sign-in
        // finished in the browser. The frames pile up in one list, so each step waits for its own
        // frame to be the last before the next begins.
        StandInSidecar sidecar;
        QVERIFY(sidecar.listen());
        sidecar.all << provider("openai", "OpenAI") << provider("anthropic", "Anthropic") << provider("github-copilot", "GitHub Copilot");
        // The first option, "browser", is what the form is expected to take when the user picks
        // nothing.
        const QJsonObject select{{"type", "select"}, {"key", "mode"}, {"message", "Mode"},
                                 {"options", QJsonArray{QJsonObject{{"label", "Browser"}, {"value", "browser"}},
                                                        QJsonObject{{"label", "API"}, {"value", "api"}}}}};
        // Shown while "mode" has a value other than "api".
        const QJsonObject conditional{{"key", "org"}, {"message", "Organisation"},
                                      {"when", QJsonObject{{"key", "mode"}, {"op", "neq"}, {"value", "api"}}}};
        // The answer names methods for two of the three providers. The one left out must still
        // offer a single method in its form, which is where its key is typed.
        sidecar.replies.insert("opencode.provider.auth",
            {QJsonObject{{"type", "opencode.provider.auth"},
                         {"methods", QJsonObject{{"anthropic", QJsonArray{QJsonObject{{"type", "oauth"}, {"label", "Claude Pro/Max"},
                                                                                      {"prompts", QJsonArray{select, conditional}}}}},
                                                 {"github-copilot", QJsonArray{QJsonObject{{"type", "oauth"}, {"label", "Login with GitHub"}}}}}}}});
        sidecar.useForTheApplication();
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        QList<QUrl> opened;
        // Collects the addresses, so no browser is started and the test can see which pages were
        // asked for.
        model.setUrlOpener([&opened](const QUrl& url) { opened << url; });
        model.start();
        QTRY_COMPARE(model.stateName(), QString("ready"));
        // Needs at least one frame, which holds here because the state is ready only after the
        // list request was answered.
        const auto lastFrame = [&sidecar] { return sidecar.frames.last(); };

        // An API key: trimmed and sent once. The engine refuses it: the error shows, and
        // the key stays in the form to be corrected rather than typed again.
        model.toggleForm("openai");
        // Opening a form asks the engine for that provider's sign-in methods.
        QTRY_COMPARE(lastFrame(), (QJsonObject{{"type", "opencode.provider.auth"}, {"providerId", "openai"}}));
        QCOMPARE(model.form("openai").value("methods").toList().size(), 1);
        model.setApiKey("openai", "  sk-test-123 \n");
        QVERIFY(model.form("openai").value("hasKey").toBool());
        model.saveApiKey("openai");
        QTRY_COMPARE(lastFrame(), (QJsonObject{{"type", "opencode.auth.set"}, {"providerId", "openai"}, {"key", "sk-test-123"}}));
        QCOMPARE(model.savingProvider(), QString("openai"));
        // Given to the model directly, not through the socket, so its effect can be checked on the
        // next line. The action and the provider id tell which request failed.
        model.handleMessage({{"type", "opencode.error"}, {"action", "opencode.auth.set"}, {"providerId", "openai"},
                             {"error", "The OpenCode engine answered 401: invalid key"}});
        QCOMPARE(model.errorMessage(), QString("The OpenCode engine answered 401: invalid key"));
        QCOMPARE(model.savingProvider(), QString());
        QCOMPARE(model.expandedProvider(), QString("openai"));
        // Trimming applies to the frame only: the form keeps the text as typed, with its spaces
        // and line break.
        QCOMPARE(model.form("openai").value("apiKey").toString(), QString("  sk-test-123 \n"));
        // A key of spaces sends nothing.
        const qsizetype sent = sidecar.frames.size();
        model.setApiKey("openai", "   ");
        model.saveApiKey("openai");
        // There is no event to wait for when nothing should be sent, so a fixed pause gives an
        // unwanted frame time to arrive.
        QTest::qWait(100);
        QCOMPARE(sidecar.frames.size(), sent);

        // OAuth with a pasted code: the menu's first choice goes along; the code is trimmed.
        model.toggleForm("anthropic");
        // The methods arrive with the engine's answer. Until then value(0) on an empty list gives
        // an invalid value, which simply fails the comparison and is tried again.
        QTRY_VERIFY(model.form("anthropic").value("methods").toList().value(0).toMap().value("type") == "oauth");
        const QVariantMap method = model.form("anthropic").value("methods").toList().first().toMap();
        QCOMPARE(method.value("title").toString(), QString("Connect with Claude Pro/Max"));
        QCOMPARE(method.value("prompts").toList().size(), 2);  // "mode" is "browser": the conditional shows
        sidecar.replies.insert("opencode.oauth.authorize",
            {QJsonObject{{"type", "opencode.oauth.authorized"}, {"providerId", "anthropic"},
                         {"authorization", QJsonObject{{"url", "https://auth.example.test/start"}, {"method", "code"},
                                                       {"instructions", "Paste the code shown after signing in"}}}}});
        // The index is the method's position in the form's list and goes to the engine as
        // "method": 0.
        model.startAuthorization("anthropic", 0);
        QTRY_COMPARE(opened, QList<QUrl>{QUrl("https://auth.example.test/start")});
        // With the method "code" the flow now waits for the user, so the authorize frame is still
        // the last one. Its inputs hold the preselected "browser"; the second prompt was never
        // answered and is left out.
        QCOMPARE(sidecar.frames.at(sidecar.frames.size() - 1),
                 (QJsonObject{{"type", "opencode.oauth.authorize"}, {"providerId", "anthropic"}, {"method", 0},
                              {"inputs", QJsonObject{{"mode", "browser"}}}}));
        QCOMPARE(model.form("anthropic").value("authorization").toString(), QString("code"));
        // Without a code the model answers with its own message.
        model.completeAuthorization("anthropic");
        QCOMPARE(model.errorMessage(), QString("Enter the authorization code before continuing."));
        model.setOauthCode("anthropic", " code-42 ");
        model.completeAuthorization("anthropic");
        QTRY_COMPARE(lastFrame(), (QJsonObject{{"type", "opencode.oauth.callback"}, {"providerId", "anthropic"},
                                               {"method", 0}, {"code", "code-42"}}));

        // OAuth completed in the browser: the callback goes at once, without a code.
        model.toggleForm("github-copilot");
        // insert() replaces the reply stored for this frame type, so it has to come after the
        // previous flow has had its answer.
        sidecar.replies.insert("opencode.oauth.authorize",
            {QJsonObject{{"type", "opencode.oauth.authorized"}, {"providerId", "github-copilot"},
                         {"authorization", QJsonObject{{"url", "https://github.example.test/device"}, {"method", "auto"},
                                                       {"instructions", "Enter code: WXYZ-1234  "}}}}});
        // The label already begins with "Login", so it becomes the title without "Connect with"
        // before it.
        QTRY_VERIFY(model.form("github-copilot").value("methods").toList().value(0).toMap().value("title") == "Login with GitHub");
        model.startAuthorization("github-copilot", 0);
        // Two frames follow from the one call: the authorize request, then, once "auto" comes
        // back, the callback. The wait passes over the first and ends at the second.
        QTRY_COMPARE(lastFrame(), (QJsonObject{{"type", "opencode.oauth.callback"}, {"providerId", "github-copilot"}, {"method", 0}}));
        // The code is what follows the colon in the instructions, without the spaces around it.
        QCOMPARE(model.form("github-copilot").value("confirmationCode").toString(), QString("WXYZ-1234"));

        // Completion closes the form and asks for the list again.
        const qsizetype before = sidecar.frames.size();
        model.handleMessage({{"type", "opencode.auth.updated"}, {"providerId", "github-copilot"}});
        QCOMPARE(model.expandedProvider(), QString());
        QCOMPARE(model.savingProvider(), QString());
        QTRY_COMPARE(sidecar.frames.size(), before + 1);
        QCOMPARE(lastFrame().value("type").toString(), QString("opencode.providers.list"));
        // No frame ever carried the typed key but the one that sets it.
        int withKey = 0;
        // contains() adds 0 or 1 for each frame. The key was saved once, so the sum must be 1 even
        // though the form kept the text afterwards.
        for (const QJsonObject& frame : sidecar.frames)
            withKey += QJsonDocument(frame).toJson().contains("sk-test-123");
        QCOMPARE(withKey, 1);
        model.stop();
    }

    // A change of credentials, here or at another client of the engine: the list is asked
    // for again (a request that got no answer stops counting after 75 s), a provider
    // connected for the first time is recorded once, and a form of another provider
    // stays as it was.
    void credentialChangesRefreshTheListAndAreRecorded()
    {
        StandInSidecar sidecar;
        // Silence leaves the first list request open, which is the condition for seeing that it
        // holds back a second.
        sidecar.silent = true;
        QVERIFY(sidecar.listen());
        sidecar.useForTheApplication();
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        model.start();
        QTRY_COMPARE(sidecar.frames.size(), 1);
        // Counts by type, because opening a form also sends a frame, one that asks for sign-in
        // methods.
        auto listRequests = [&sidecar] {
            int n = 0;
            for (const QJsonObject& frame : sidecar.frames)
                n += frame.value("type").toString() == "opencode.providers.list";
            return n;
        };
        // Found by the order in which the model makes its timers: the readiness timer is first and
        // this one second. Creating them in another order would make the test fire the wrong one.
        FakeSettingsTimers::Timer* expiry = timers.made.at(1);
        QCOMPARE(expiry->interval, AiProvidersModel::listRequestLifetime);
        QCOMPARE(AiProvidersModel::listRequestLifetime, 75000);

        // A half-filled form, left open to show that news about another provider does not touch
        // it.
        model.toggleForm("anthropic");
        model.setApiKey("anthropic", "sk-ant");
        // Another client connected openai: the list request still stands, so none goes.
        model.handleMessage({{"type", "opencode.auth.updated"}, {"providerId", "openai"}});
        QTest::qWait(100);
        QCOMPARE(listRequests(), 1);
        QCOMPARE(model.expandedProvider(), QString("anthropic"));
        QCOMPARE(model.form("anthropic").value("apiKey").toString(), QString("sk-ant"));
        // Unanswered for 75 s, it no longer holds the next one back.
        QVERIFY(expiry->fire());
        model.handleMessage({{"type", "opencode.auth.updated"}, {"providerId", "openai"}});
        QTRY_COMPARE(listRequests(), 2);

        // The answer lists openai as connected: a later update of it is no new connection.
        auto connectedEvents = [] {
            // Events may still be in memory, so they are written out before the file is read back.
            UsageAnalytics::shared().flush();
            QFile events(UsageAnalytics::shared().filePath());
            QStringList providers;
            // No file yet means that nothing has been recorded, which is an empty list and not a
            // failure.
            if (!events.open(QIODevice::ReadOnly))
                return providers;
            // One JSON object stands on each line. The empty piece after the last line break
            // parses to an empty object and is passed over.
            for (const QByteArray& line : events.readAll().split('\n')) {
                const QJsonObject event = QJsonDocument::fromJson(line).object();
                if (event.value("event").toString() == "onboarding_ai_provider_connected")
                    providers << event.value("properties").toObject().value("provider").toString();
            }
            return providers;
        };
        sidecar.silent = false;
        sidecar.all << provider("openai", "OpenAI") << provider("anthropic", "Anthropic");
        sidecar.connected = {"openai"};
        // The second request also went unanswered and would hold back the third, so it is expired
        // before the sidecar's new answer is asked for.
        QVERIFY(expiry->fire());
        model.handleMessage({{"type", "opencode.auth.updated"}, {"providerId", "openai"}});
        QTRY_COMPARE(model.stateName(), QString("ready"));
        const QStringList before = connectedEvents();
        // The file may hold events of other tests, so only its last entry is checked here, and
        // later only what was added after this point.
        QVERIFY(before.endsWith("openai"));
        model.handleMessage({{"type", "opencode.auth.updated"}, {"providerId", "openai"}});
        // Listed but not connected in the last answer, so this update is a first connection and
        // adds one event; the update before it adds none.
        model.handleMessage({{"type", "opencode.auth.updated"}, {"providerId", "anthropic"}});
        QCOMPARE(connectedEvents().mid(before.size()), QStringList{"anthropic"});
        // The completion of its own connection closes the provider's form and drops its key.
        QCOMPARE(model.expandedProvider(), QString());
        QCOMPARE(model.form("anthropic").value("apiKey").toString(), QString());
        model.stop();
    }

    // Claude Code runs through the user's own CLI: its row explains that instead of
    // offering to disconnect it.
    void theClaudeCodeRowExplainsItself()
    {
        // Needs neither start() nor a sidecar: handleMessage() alone fills the rows from the list.
        AiProvidersModel model;
        model.handleMessage({{"type", "opencode.providers"},
                             {"all", QJsonArray{provider("claude-code", "Claude Code"), provider("openai", "OpenAI")}},
                             {"connected", QJsonArray{"claude-code", "openai"}}});
        const QVariantList rows = model.connectedRows();
        QCOMPARE(rows.size(), 2);
        // Sorted by name, so this provider comes first and the ordinary one second, which has no
        // note and can be disconnected.
        QCOMPARE(rows.at(0).toMap().value("note").toString(),
                 QString("Uses your installed Claude Code CLI with the account you signed in with there, either a Claude "
                         "subscription or an API key. To change or disconnect it, use the Claude Code CLI."));
        QVERIFY(!rows.at(0).toMap().value("canDisconnect").toBool());
        QCOMPARE(rows.at(1).toMap().value("note").toString(), QString());
        QVERIFY(rows.at(1).toMap().value("canDisconnect").toBool());
    }

    void formRules_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        // A label without a sign-in word gets "Connect with" before it; one that has such a word
        // is used as it stands.
        QTest::newRow("plain label") << "Claude Pro/Max" << "Connect with Claude Pro/Max";
        QTest::newRow("begins with login") << "Login with GitHub" << "Login with GitHub";
        QTest::newRow("word inside") << "GitHub sign in here" << "GitHub sign in here";
        // The word must stand alone: "Reconnect" merely contains "connect", so it is still given
        // the prefix.
        QTest::newRow("word glued") << "Reconnect" << "Connect with Reconnect";
    }

    void formRules()
    {
        QFETCH(QString, label);
        QFETCH(QString, title);
        QCOMPARE(AiProvidersModel::connectButtonTitle(label), title);
    }

    void promptConditionsAndConfirmationCodes()
    {
        AiProvidersModel::AuthPrompt prompt;
        prompt.whenKey = "mode";
        prompt.whenOp = "neq";
        prompt.whenValue = "api";
        // A condition on a prompt that has no answer yet is not met, even for "neq". The dependent
        // prompt stays hidden until the first has a value.
        QVERIFY(!AiProvidersModel::promptVisible(prompt, {}));
        QVERIFY(AiProvidersModel::promptVisible(prompt, {{"mode", "browser"}}));
        QVERIFY(!AiProvidersModel::promptVisible(prompt, {{"mode", "api"}}));
        prompt.whenOp = "eq";
        QVERIFY(AiProvidersModel::promptVisible(prompt, {{"mode", "api"}}));
        // Takes the text after the colon and trims it. Without a colon the whole text is the code,
        // and an empty text gives an empty code.
        QCOMPARE(AiProvidersModel::confirmationCode("Enter code: WXYZ-1234  "), QString("WXYZ-1234"));
        QCOMPARE(AiProvidersModel::confirmationCode("ABCD"), QString("ABCD"));
        QCOMPARE(AiProvidersModel::confirmationCode(""), QString());
    }

    void engineErrors()
    {
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        // No error text was sent, so the general message is used. The model has no list yet, so
        // the error also makes the engine unreachable.
        model.handleMessage({{"type", "opencode.error"}, {"action", "opencode.auth.set"}});
        QCOMPARE(model.errorMessage(), QString("Something went wrong. Please try again."));
        QCOMPARE(model.stateName(), QString("unreachable"));
        // An error without an action still has its text shown, in place of the earlier message.
        model.handleMessage({{"type", "opencode.error"}, {"error", "bad key"}});
        QCOMPARE(model.errorMessage(), QString("bad key"));
    }

    // An engine the sidecar cannot find is its own state, said once: no error line beside
    // it, and no "unreachable" when the readiness time runs out after it.
    void aMissingEngineIsOneStateWithOneMessage()
    {
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        model.start();
        // The code decides the state. The text sent with it is not shown, because the status text
        // already says what is missing and what can be done.
        model.handleMessage({{"type", "opencode.error"}, {"action", "opencode.providers.list"}, {"code", "engineMissing"},
                             {"error", "The OpenCode engine is not installed. Install the npm package opencode-ai."}});
        QCOMPARE(model.stateName(), QString("engineMissing"));
        QVERIFY(model.errorMessage().isEmpty());
        QCOMPARE(model.statusText(), QString("Zenk's AI engine (OpenCode) is not installed yet. Zenk can install it into its "
                                             "own tools folder with npm, without administrator rights."));
        QVERIFY(!model.installingEngine());
        // Fires every timer the model made, the readiness timer among them, to show that none of
        // them moves it out of this state.
        for (auto* timer : timers.made)
            timer->fire();
        QCOMPARE(model.stateName(), QString("engineMissing"));
        // Any other error of the list is still the engine not being reached, with its text.
        model.retry();
        model.handleMessage({{"type", "opencode.error"}, {"action", "opencode.providers.list"}, {"error", "crashed"}});
        QCOMPARE(model.stateName(), QString("unreachable"));
        QCOMPARE(model.errorMessage(), QString("crashed"));
        model.stop();
    }

    // The install needs no administrator: npm's global install under a prefix in Zenk's
    // tools folder, then a link in that folder; a failure says what npm said, or that
    // there is no npm; a file that is not Zenk's link is never replaced.
    void theEngineInstallStaysInTheToolsFolder()
    {
        // Below the test's home folder, so the links and files made here stay out of a real tools
        // folder.
        const QString tools = QDir::homePath() + "/tools";
        // A global install with its own prefix puts the program in the prefix's bin folder, which
        // is where linkProgram() is expected to find it below.
        QCOMPARE(OpenCodeEngineInstall::npmArguments(tools, "opencode-ai"),
                 (QStringList{"install", "--global", "--prefix", tools + "/opencode-ai", "--no-audit", "--no-fund",
                              "opencode-ai"}));
        // 127 is the shell's exit status for a command it cannot find, so the advice is to install
        // Node.js and the output is not quoted.
        QCOMPARE(OpenCodeEngineInstall::failureText(127, "bash: npm: command not found\n"),
                 QString("npm was not found. Install Node.js (Settings \u2192 JavaScript), then try again."));
        // Of the output, the last line that is not empty is quoted: the blank line at the end is
        // skipped and the "E404" line before it is left out.
        QCOMPARE(OpenCodeEngineInstall::failureText(1, "npm ERR! code E404\nnpm ERR! 404 Not Found - opencode-ai\n\n"),
                 QString("npm could not install the engine: npm ERR! 404 Not Found - opencode-ai"));
        // With no output to quote, the exit status is all there is to report.
        QCOMPARE(OpenCodeEngineInstall::failureText(2, ""), QString("npm could not install the engine (exit status 2)."));

        QVERIFY(QDir().mkpath(tools + "/opencode-ai/bin"));
        // The bin folder exists but holds no program yet, so linking has to fail.
        QVERIFY(!OpenCodeEngineInstall::linkProgram(tools));
        QFile program(tools + "/opencode-ai/bin/opencode");
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // An old link is replaced; the new one is relative, inside the folder.
        QVERIFY(QFile::link("elsewhere", tools + "/opencode"));
        QVERIFY(OpenCodeEngineInstall::linkProgram(tools));
        // symLinkTarget() gives an absolute path even for a relative link, so the expected path is
        // made absolute as well.
        QCOMPARE(QFileInfo(tools + "/opencode").symLinkTarget(), QFileInfo(tools + "/opencode-ai/bin/opencode").absoluteFilePath());
        QVERIFY(QFileInfo(tools + "/opencode").isExecutable());
        // The user's own program stays.
        QVERIFY(QFile::remove(tools + "/opencode"));
        QFile own(tools + "/opencode");
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        const auto refused = OpenCodeEngineInstall::linkProgram(tools);
        QVERIFY(!refused);
        QVERIFY(refused.error().contains("is not a link Zenk made"));
        // The refusal must also have left the file in place: had it been replaced, a link would
        // stand here.
        QVERIFY(!QFileInfo(tools + "/opencode").isSymLink());
    }

    void onlyWebPagesOpenForASignIn_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://auth.example.test/start?x=1" << true;
        QTest::newRow("http") << "http://127.0.0.1:1455/auth" << true;
        // QUrl lowers the scheme when it parses, so capital letters make no difference.
        QTest::newRow("upper-case scheme") << "HTTPS://auth.example.test/" << true;
        QTest::newRow("a file") << "file:///home/someone/.local/share/applications/run.desktop" << false;
        QTest::newRow("a program's scheme") << "x-terminal:run?cmd=sh" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        // The scheme alone is not enough: an address without a host names no page on the web.
        QTest::newRow("no host") << "https:///path" << false;
        // Parses as a relative address without a scheme, so nothing opens.
        QTest::newRow("not a URL") << "open the page yourself" << false;
    }

    void onlyWebPagesOpenForASignIn()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        QList<QUrl> opened;
        model.setUrlOpener([&opened](const QUrl& u) { opened << u; });
        // The message goes straight to the model. No form was opened and no sign-in begun before
        // it, so the address alone decides whether a page opens.
        model.handleMessage({{"type", "opencode.oauth.authorized"}, {"providerId", "openai"},
                             {"authorization", QJsonObject{{"url", url}, {"method", "code"}, {"instructions", "Paste the code"}}}});
        QCOMPARE(opened.size(), opens ? 1 : 0);
        // The form still shows what to do with the code.
        QCOMPARE(model.form("openai").value("authorization").toString(), QString("code"));
    }

    void anotherUsersListenerGetsNothing()
    {
        // The port is chosen first, because the foreign listener and the preferences have to name
        // the same one.
        const quint16 port = test::freePort();
        test::ForeignListener foreign;
        QVERIFY2(foreign.start(port), qPrintable(foreign.error()));
        UserDefaults::setValue("devtools_port", port);
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        model.start();
        // Real time has to pass here, since a connection attempt goes through the event loop and
        // the fake timers do not advance by themselves.
        QTest::qWait(1500);
        QVERIFY(timers.made.first()->fire());
        QCOMPARE(model.stateName(), QString("unreachable"));
        // Not even a connection may be made: the token is part of the upgrade request, so
        // connecting first and checking afterwards would be too late.
        QCOMPARE(foreign.connections(), 0);
        QVERIFY(!foreign.received().contains(m_token.toLatin1()));
        model.stop();
        foreign.stop();
    }
};

// No windows or QML are used, so a plain core application is enough; its event loop drives the
// sockets.
QTEST_GUILESS_MAIN(SettingsProvidersTest)
#include "tst_settings_providers.moc"

// The dumps page in the Insights window's web view, talking to a real internal API
// server: it loads, shows a dump posted after it opened, follows the server's page
// commands and the window's search.
#include "../api/ApiServerFixture.h"
#include "FakeDumpsWindowEnvironment.h"
#include "insightswindow/DumpsWindowModel.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <unistd.h>

// Runs the real dumps page in a web view against a live API server and compares what the page
// shows with what the server has stored. Payloads are posted over HTTP and reach the page from the
// server, while searches go from the view model through the window to the page. The test reads the
// page by running scripts in it and waiting for their answers. The server's port and token must be
// in the configuration before the window loads the page, and WebEngine must be initialised before
// the application object.
Q_IMPORT_QML_PLUGIN(Zenk_InsightsWindowPlugin)

using namespace zenk;
using namespace zenk::test;

namespace {

// Builds a dump of an array with one entry, greeting, whose string value is the text. The test
// later looks for both key and text on the page, and for the location's trailing 7 as the line in
// the editor link.
QJsonObject dumpPayload(const QString& requestID, const QString& text)
{
    const QJsonObject greeting{{"k", "greeting"}, {"v", QJsonObject{{"t", "string"}, {"v", text}}}};
    const QJsonObject tree{{"t", "array"}, {"n", 1}, {"items", QJsonArray{greeting}}};
    return {{"payload_type", "dump"}, {"payload_name", "dump"}, {"request_id", requestID},
            {"site_path", "/srv/shop"}, {"location", "/srv/shop/app/Http/Controllers/Home.php:7"},
            {"data", QJsonObject{{"dump", tree}}}};
}

QJsonObject logPayload(const QString& requestID, const QString& message)
{
    return {{"payload_type", "log"}, {"payload_name", "log"}, {"request_id", requestID}, {"site_path", "/srv/shop"},
            {"data", QJsonObject{{"level", "error"}, {"message", message}}}};
}

QByteArray batchOf(const QString& requestID, const QList<QJsonObject>& payloads)
{
    const QJsonObject envelope{{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", true}, {"site_path", "/srv/shop"}};
    QJsonArray texts;
    // Each payload goes in as a string of JSON, not as a nested object, so it is encoded twice:
    // once here and once with the whole batch.
    for (const QJsonObject& payload : payloads)
        texts.append(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    return QJsonDocument(QJsonObject{{"request_id", requestID}, {"payloads", texts}, {"request", envelope}})
        .toJson(QJsonDocument::Compact);
}

QByteArray batchWithDump(const QString& requestID, const QString& text)
{
    return batchOf(requestID, {dumpPayload(requestID, text)});
}

} // namespace

class TestInsightsPage : public QObject {
    Q_OBJECT

    QQmlApplicationEngine* m_engine = nullptr;
    // Owned by the engine, which is local to the test, so this pointer is valid only while that
    // test runs.
    QObject* m_window = nullptr;

    // Runs a script in the page and returns its result as text. The window's QML function starts
    // it, the callback writes the result to the probed property, and this waits up to 5 seconds
    // for that. An empty result can't be told from no answer, so scripts that may yield one wrap
    // it in brackets.
    QString probe(const QString& script)
    {
        // Without this reset the previous script's answer would end the wait at once.
        m_window->setProperty("probed", QString());
        // An untyped QML function takes its parameters as QVariant, so the argument has to be
        // passed as that type.
        QMetaObject::invokeMethod(m_window, "probe", Q_ARG(QVariant, script));
        QString result;
        // The wait runs the event loop, which the callback needs. If the page view doesn't exist
        // yet, no script runs and this times out with a text that matches no expected answer, so a
        // retrying caller asks again.
        if (!QTest::qWaitFor([&] { result = m_window->property("probed").toString(); return !result.isEmpty(); }, 5000))
            return QStringLiteral("(no answer from the page)");
        return result;
    }

    QString entriesText() { return probe(QStringLiteral("'[' + document.getElementById('entries').innerText + ']'")); }

private slots:
    void pageShowsLiveDumpsAndFollowsCommands()
    {
        ApiServerFixture f;
        FakeDumpsWindowEnvironment env;
        // Port, duration and token are set before the model and window are made. The token is
        // derived from this server's own secret, so the two belong together.
        env.config.apiPort = f.port;
        env.config.minimumQueryDuration = 0.1;
        env.config.pageToken = apisecret::pageToken(f.secret());
        DumpViewModel vm([] { return std::expected<QVariantList, QString>(QVariantList{}); });
        // If the variable is unset the path starts at /DumpServerVueApp, and the next check fails
        // with that path in its message.
        const QString page = QString::fromLocal8Bit(qgetenv("ZENK_RESOURCES")) + QStringLiteral("/DumpServerVueApp/index.html");
        QVERIFY2(QFile::exists(page), qPrintable(page));
        DumpsWindowModel model(&env, &vm, page);

        // Stored before the window opens: the page lists them as the counts count them.
        QCOMPARE(f.post("/payloads", batchOf("r0", {dumpPayload("r0", "before the window"), logPayload("r0", "a logged error")}))
                     .status,
                 200);
        // One dump and one log make 2. The wait allows for payloads being stored after the post
        // has been answered.
        QTRY_COMPARE_WITH_TIMEOUT(f.server->storedPayloadCount("All"), 2, 5000);

        // Declared after the server, environment and models, so it is destroyed before them and
        // the QML never outlives the objects it uses.
        QQmlApplicationEngine engine;
        m_engine = &engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });
        // The whole window: with something stored, it shows the page. A search typed
        // before the page has loaded reaches it once it has.
        env.visiblePayloads = true;
        vm.setSearchText(QStringLiteral("before the window"));
        // The root declares model as required, so it must be given before loading; setting it
        // afterwards would be too late.
        engine.setInitialProperties({{"model", QVariant::fromValue(&model)}});
        engine.loadData(R"(import QtQuick
import QtQuick.Window
import Zenk.InsightsWindow
Window {
    id: w
    required property DumpsWindowModel model
    property string probed: ""
    width: 900; height: 600; visible: true
    function probe(script) {
        if (content.pageView)
            content.pageView.runJavaScript(script, function(result) { w.probed = String(result) })
    }
    DumpsWindow { id: content; anchors.fill: parent; model: w.model }
})");
        // A load failure leaves the list empty, and first() on the next line needs an element.
        QVERIFY(!engine.rootObjects().isEmpty());
        m_window = engine.rootObjects().first();

        // Loaded, with its settings checked, and connected to the page socket.
        QTRY_VERIFY_WITH_TIMEOUT(probe(QStringLiteral("document.documentElement.dataset.connected")) == QStringLiteral("true"), 30000);
        // Exactly one session: the page must connect once, not once per reload or setting.
        QTRY_COMPARE_WITH_TIMEOUT(f.server->connectedSessions().snapshot().size(), 1, 5000);
        QCOMPARE(probe(QStringLiteral("'[' + state.search + ']'")), QStringLiteral("[before the window]"));
        vm.setSearchText(QString());
        // The brackets turn a cleared search into "[]", which probe can tell from no answer.
        QTRY_COMPARE_WITH_TIMEOUT(probe(QStringLiteral("'[' + state.search + ']'")), QStringLiteral("[]"), 5000);
        // Joins three settings into one answer: the fixture's port, the editor and the 0.1 seconds
        // set above. The test sets no editor, and phpstorm is what the page must then use.
        QCOMPARE(probe(QStringLiteral("String(state.port) + '|' + state.ide + '|' + state.minQuerySeconds")),
                 QStringLiteral("%1|phpstorm|0.1").arg(f.port));
        // Counts entries in the page. An empty kind selects "#entries .entry"; logs selects
        // "#entries .entry[data-kind="logs"]". An answer that isn't a number becomes 0.
        const auto shownOfKind = [this](const QString& kind) {
            return probe(QStringLiteral("String(document.querySelectorAll('#entries .entry%1').length)")
                             .arg(kind.isEmpty() ? QString() : QStringLiteral("[data-kind=\"%1\"]").arg(kind)))
                .toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownOfKind({}), f.server->storedPayloadCount("All"), 10000);
        // The page names kinds in lower case, logs, while the server counts them under titles,
        // Logs.
        QCOMPARE(shownOfKind("logs"), f.server->storedPayloadCount("Logs"));
        QCOMPARE(shownOfKind("logs"), 1);
        QCOMPARE(probe(QStringLiteral("String(document.getElementById('empty').hidden)")), QStringLiteral("true"));

        // A dump posted after the page opened shows up, as a tree with its location link;
        // the earlier request's entries go with the stored ones.
        QCOMPARE(f.post("/payloads", batchWithDump("r1", "hello from a page")).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(entriesText().contains(QStringLiteral("hello from a page")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shownOfKind({}), f.server->storedPayloadCount("All"), 5000);
        QCOMPARE(shownOfKind("logs"), f.server->storedPayloadCount("Logs"));
        QVERIFY(entriesText().contains(QStringLiteral("greeting")));
        // The posted location "Home.php:7" must be split at the colon, giving the path as file and
        // 7 as line.
        QCOMPARE(probe(QStringLiteral("document.querySelector('.entry .where a').href")),
                 QStringLiteral("phpstorm://open?file=/srv/shop/app/Http/Controllers/Home.php&line=7"));

        // The window's search filters the entries.
        QCOMPARE(f.post("/payloads", batchWithDump("r1", "second one")).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(entriesText().contains(QStringLiteral("second one")), 10000);
        vm.setSearchText(QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(!entriesText().contains(QStringLiteral("hello from a page")), 5000);
        // The search word occurs once in the one entry left, so a single highlight is expected.
        QTRY_COMPARE_WITH_TIMEOUT(probe(QStringLiteral("String(document.querySelectorAll('mark').length)")), QStringLiteral("1"), 5000);
        vm.setSearchText(QString());
        QTRY_VERIFY_WITH_TIMEOUT(entriesText().contains(QStringLiteral("hello from a page")), 5000);

        // A new page load starts afresh; commands from the server steer the page.
        QCOMPARE(f.post("/payloads", batchWithDump("r2", "third request")).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(entriesText().contains(QStringLiteral("third request")), 10000);
        // Request r2 replaces r1's entries. The new text is awaited first, so an empty list
        // between the two can't pass for the finished change.
        QTRY_VERIFY_WITH_TIMEOUT(!entriesText().contains(QStringLiteral("second one")), 5000);
        QCOMPARE(shownOfKind({}), f.server->storedPayloadCount("All"));
        // Differs from the 0.1 the page started with, so the value read back must have come from
        // this command.
        f.server->sendMinimumQueryDuration(0.3);
        QTRY_COMPARE_WITH_TIMEOUT(probe(QStringLiteral("String(state.minQuerySeconds)")), QStringLiteral("0.3"), 5000);
        // The name here is more than a plain colour. The proper command follows it, so the check
        // below also shows that the page still takes commands afterwards.
        f.server->broadcast("color:dumps:purple\";alert(1)");
        f.server->broadcast("color:dumps:purple");
        // Looks for the hex value because the page turns the name purple into a colour of its own.
        // Matching with contains allows for spaces around the property's value.
        QTRY_VERIFY_WITH_TIMEOUT(probe(QStringLiteral("document.querySelector('.entry').style.getPropertyValue('--kind-color')")).contains(QStringLiteral("#8e4ec6")), 5000);
        f.server->clearAll();
        QTRY_COMPARE_WITH_TIMEOUT(entriesText(), QStringLiteral("[]"), 5000);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }
};

int main(int argc, char** argv)
{
    // Chromium refuses to start as root with its sandbox on, as in many containers. The variable
    // must be set before WebEngine starts.
    if (geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    // Qt requires this before the application object is created, which is why main is written out
    // instead of using QTEST_MAIN.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TestInsightsPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_insights_page.moc"

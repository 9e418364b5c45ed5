// The page nginx shows when a site cannot reach PHP, in the web engine, against scripted
// answers of the repair and status locations: it asks for one repair per load, reloads
// by itself at most once, and then says what is wrong and the way out.
#include "../siteswindow/inspector/LoopbackHttpServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using namespace zenk;
using Answer = test::LoopbackHttpServer::Answer;

namespace {

// Returns the shipped page with its port placeholder filled in, or nothing when the file cannot be
// opened, which initTestCase() turns into a failure before a row runs.
QByteArray errorPage()
{
    QFile file(qEnvironmentVariable("ZENK_RESOURCES") + QStringLiteral("/config/error_pages/502.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().replace("ZENK_API_PORT", "2304");
}

Answer json(int status, const QByteArray& body) { return {status, "application/json", body, 0}; }

} // namespace

class ErrorPageTest : public QObject {
    Q_OBJECT

    QString text(QWebEnginePage& page, const QString& script)
    {
        // The optional tells "no answer yet" from a script that returned an empty string. The
        // callback arrives through the event loop, which qWaitFor() keeps running.
        std::optional<QString> result;
        page.runJavaScript(script, [&](const QVariant& v) { result = v.toString(); });
        // The text returned on a timeout is not "false", so a caller polling for that value simply
        // tries again.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000))
            return QStringLiteral("(no answer from the page)");
        return *result;
    }

private slots:
    void initTestCase() { QVERIFY2(!errorPage().isEmpty(), "the shipped 502.html is missing"); }

    void asksOnceThenSaysWhatIsWrong_data()
    {
        QTest::addColumn<QByteArray>("repair");
        QTest::addColumn<int>("repairStatus");
        QTest::addColumn<QByteArray>("status");
        // Also the expected number of repair requests, since each load of the page asks once.
        QTest::addColumn<int>("loads");    // of the page: the first and the one reload at most
        QTest::addColumn<QString>("state");
        // Parts are separated by "|" and looked for one by one; an empty value checks nothing.
        QTest::addColumn<QString>("shown");  // in the rest of the page

        // Each JSON text below ends in a comma, and this member plus the closing brace completes
        // it.
        const QByteArray log = R"("log":"/home/u/.local/share/Zenk/Log/php-fpm-83.log")";
        // The repair answer is final, so the page neither polls nor reloads: one load. The
        // retryAfter of 26 must appear as "26 s" in the sentence.
        QTest::newRow("the pool does not start")
            << R"({"status":"not-starting","version":"8.3","repairing":false,"healthy":false,"error":"FPM-8.3:\nERROR: bad pool","retryAfter":26,)" + log + "}"
            << 200 << QByteArray() << 1 << "PHP 8.3 does not start. Zenk restarts it at most once every 30 seconds; you can try again in 26 s."
            << "ERROR: bad pool|PHP-FPM's log: /home/u/.local/share/Zenk/Log/php-fpm-83.log";
        // The suggested command names the first installed version, 8.4, while the list in brackets
        // keeps the order of the answer.
        QTest::newRow("the version is missing")
            << R"({"status":"version-missing","version":"8.3","repairing":false,"healthy":false,"installed":["8.4","8.2"],)" + log + "}"
            << 200 << QByteArray() << 1 << "This site uses PHP 8.3, which is not installed."
            << "Install PHP 8.3 in Zenk, or serve the site with an installed version: run \"zenk isolate 8.4\" in the site's folder (installed: 8.4, 8.2).";
        // The pool answers, yet the page keeps failing: one reload, then the reason.
        QTest::newRow("the pool answers")
            << R"({"status":"healthy","version":"8.3","repairing":false,"healthy":true,)" + log + "}"
            << 200 << QByteArray() << 2 << "PHP 8.3 answers, but this page still failed."
            << "PHP-FPM's log: /home/u/.local/share/Zenk/Log/php-fpm-83.log";
        // The 202 answer makes the page poll the status. Healthy leads to a reload, the second
        // load gets the same answers, and the page then stops with the reason: two loads, two
        // repairs.
        QTest::newRow("restarted, and the page still fails")
            << R"({"status":"restarting","version":"8.3","repairing":true,"healthy":false,)" + log + "}"
            << 202 << R"({"status":"healthy","version":"8.3","repairing":false,"healthy":true,)" + log + "}" << 2
            << "PHP 8.3 answers, but this page still failed." << "PHP-FPM's log";
        // The poll reports a failure instead of health, so there is no reload and the count stays
        // at one.
        QTest::newRow("restarted, and it does not come up")
            << R"({"status":"restarting","version":"8.3","repairing":true,"healthy":false,)" + log + "}"
            << 202 << R"({"status":"not-starting","version":"8.3","repairing":false,"healthy":false,"error":"FPM-8.3:\nboom",)" + log + "}"
            << 1 << "PHP 8.3 does not start." << "boom";
        QTest::newRow("rate-limited") << QByteArray(R"({"status":"rate-limited"})") << 429 << QByteArray() << 1
                                      << "Zenk got too many repair requests in a short time" << "";
        QTest::newRow("refused") << QByteArray() << 403 << QByteArray() << 1 << "Zenk refused the repair request of this page." << "";
    }

    void asksOnceThenSaysWhatIsWrong()
    {
        QFETCH(QByteArray, repair);
        QFETCH(int, repairStatus);
        QFETCH(QByteArray, status);
        QFETCH(int, loads);
        QFETCH(QString, state);
        QFETCH(QString, shown);

        test::LoopbackHttpServer server;
        // The server gives the same error page on every load, so a reload can never succeed and an
        // endless loop would show in the counts.
        server.answer("/", {502, "text/html; charset=utf-8", errorPage(), 0});
        server.answer("/__zenk/fpm/repair", json(repairStatus, repair));
        // Rows with an empty status are decided by the repair answer alone.
        server.answer("/__zenk/fpm/status", json(200, status));

        QWebEngineProfile profile;  // off the record: a fresh session store for each row
        QWebEnginePage page(&profile);
        page.load(QUrl(server.base() + QStringLiteral("/")));
        // The retry button becoming visible marks the page's final state. The script's boolean
        // arrives as the text "false".
        QVERIFY2(QTest::qWaitFor([&] { return text(page, "document.getElementById('retry').hidden") == "false"; }, 20000),
                 qPrintable(text(page, "document.body.innerText")));
        // Nothing more happens: no further repair, reload or poll.
        const int posts = server.count("/__zenk/fpm/repair");
        // Taken before the pause and compared after it, so a late repair or a poll still running
        // would change the count.
        const int polls = server.count("/__zenk/fpm/status");
        QTest::qWait(2500);
        QCOMPARE(server.count("/"), loads);
        QCOMPARE(server.count("/__zenk/fpm/repair"), loads);  // one per load
        QCOMPARE(server.count("/__zenk/fpm/repair"), posts);
        QCOMPARE(server.count("/__zenk/fpm/status"), polls);
        // Compared by its beginning, as some rows give only the first sentence of the state.
        const QString stateText = text(page, "document.getElementById('state').textContent");
        QVERIFY2(stateText.startsWith(state), qPrintable(stateText));
        const QString body = text(page, "document.body.innerText");
        // With empty parts skipped, a row whose text is "" runs this loop zero times.
        for (const QString& part : shown.split(u'|', Qt::SkipEmptyParts))
            QVERIFY2(body.contains(part), qPrintable(body));
    }
};

int main(int argc, char** argv)
{
    // The web engine reads these variables when it starts, so they are set before a profile or
    // page exists.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine needs shared OpenGL contexts, and this attribute takes effect only when set
    // before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ErrorPageTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_error_page.moc"

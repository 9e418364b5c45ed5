// The runners with the real tools, each skipped (saying which) when it is not installed:
// the PHP language server (`intelephense --stdio`) answers "initialize" and a completion
// through "lsp.tx"; the REPL archive runs snippets on php8.2 with the project's autoloader
// from a private snippet file, one run at a time; Vite started through the real sidecar serves the fixture site, writes
// its hot file and the page sees "running_owned", and its stop removes the hot file.
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// Creates the parent folders first, so a test can name a nested path such as src/Greeter.php in an
// empty site. An existing file is truncated. QVERIFY leaves just this helper when the open fails:
// the test is marked as failed, but its caller carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The smallest environment a test needs: one parked folder, whose subfolder "shop" is then the
// site shop.test. No site has a workspace, tracking is dropped and the tools are on. The folder is
// captured by value, so the callback stays valid after the caller's string is gone.
DevtoolsOrchestrator::Environment parkedIn(const QString& folder)
{
    DevtoolsOrchestrator::Environment env;
    env.parkedFolders = [folder] { return QStringList{folder}; };
    env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
    env.track = [](const QString&, const QVariantMap&) {};
    env.enabled = [] { return true; };
    return env;
}

// Shared by both ends of the sidecar connection: it is written to the token file in the sidecar's
// data folder and handed to the client by its callback. The two must stay equal.
const QString kToken = QStringLiteral("e2e0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab");

} // namespace

class StudioRunnersE2E : public QObject {
    Q_OBJECT
private slots:
    void languageServerAnswers();
    void viteThroughTheSidecar();
    void yerrowOnPhp82();
};

// Plays the part of an editor in the page: start the server, do the protocol's handshake, open a
// document and ask for completions. The link just records, since this path needs no sidecar or
// worktree.
void StudioRunnersE2E::languageServerAnswers()
{
    ZENK_REQUIRE_INSTALLED(!QStandardPaths::findExecutable("intelephense").isEmpty(),
                           "intelephense is not installed (npm install -g intelephense); scripts/setup installs the pinned version");
    QTemporaryDir sites, storage;
    const QString shop = sites.path() + "/shop";
    writeFile(shop + "/src/Greeter.php",
              "<?php\nnamespace App;\nclass Greeter {\n    public function greetWarmly(string $name): string { return \"Hi $name\"; }\n}\n");
    const QByteArray usage = "<?php\nuse App\\Greeter;\n$g = new Greeter();\n$g->gre";
    writeFile(shop + "/index.php", usage);
    // Must run before "lsp.start", because a child process takes its environment at launch.
    qputenv("HOME", storage.path().toUtf8());   // the server keeps its caches under the home folder

    RecordingLink link;
    DevtoolsOrchestrator orchestrator(parkedIn(sites.path()), &link);
    auto page = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(page, "shop.test");
    QCoreApplication::processEvents();
    auto send = [&](const QJsonObject& m) {
        orchestrator.receiveBrowserMessage(QJsonDocument(m).toJson(QJsonDocument::Compact), page);
        QCoreApplication::processEvents();
    };
    // Finds the reply by its request id among everything the server sent. A notification has no id
    // and reads as 0, so the requests here use ids from 1 up. An empty object means that no reply
    // has come yet.
    auto answer = [&](int id) -> QJsonObject {
        for (const auto& rx : page->ofType("lsp.rx"))
            if (rx.value("payload").toObject().value("id").toInt() == id) return rx.value("payload").toObject();
        return {};
    };
    send({{"type", "lsp.start"}});
    QCOMPARE(page->ofType("lsp.ready").size(), 1);
    const QString root = QUrl::fromLocalFile(shop).toString();
    // The storage paths point into the temporary folder, so the index is built fresh from this
    // fixture and nothing from an earlier run can supply the completion.
    send({{"type", "lsp.tx"},
          {"payload", QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                  {"params", QJsonObject{{"processId", QJsonValue::Null},
                                                         {"rootUri", root},
                                                         {"capabilities", QJsonObject{}},
                                                         {"initializationOptions",
                                                          QJsonObject{{"storagePath", storage.path() + "/ls"},
                                                                      {"globalStoragePath", storage.path() + "/global"}}}}}}}});
    QTRY_VERIFY_WITH_TIMEOUT(!answer(1).isEmpty(), 60000);
    QVERIFY(answer(1).value("result").toObject().value("capabilities").toObject().contains("completionProvider"));
    // The protocol wants this notification after the reply to "initialize" and before other
    // traffic, which is why the reply is awaited above.
    send({{"type", "lsp.tx"}, {"payload", QJsonObject{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", QJsonObject{}}}}});
    const QString uri = QUrl::fromLocalFile(shop + "/index.php").toString();
    // After didOpen the server works from the text sent here and not from the file on disk, so
    // both come from the same variable.
    send({{"type", "lsp.tx"},
          {"payload", QJsonObject{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                                  {"params", QJsonObject{{"textDocument", QJsonObject{{"uri", uri}, {"languageId", "php"},
                                                                                      {"version", 1}, {"text", QString::fromUtf8(usage)}}}}}}}});
    // The workspace is indexed in the background: ask until the method is offered.
    bool found = false;
    // Up to 30 rounds with ids 10 to 39. A fresh id per round keeps an earlier, still incomplete
    // answer from being taken for the new one. The pauses alone give the index up to 15 seconds.
    for (int id = 10; id < 40 && !found; ++id) {
        send({{"type", "lsp.tx"},
              {"payload", QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/completion"},
                                      {"params", QJsonObject{{"textDocument", QJsonObject{{"uri", uri}}},
                                                             {"position", QJsonObject{{"line", 3}, {"character", 7}}}}}}}});
        QTRY_VERIFY_WITH_TIMEOUT(!answer(id).isEmpty(), 30000);
        const QJsonValue result = answer(id).value("result");
        // The protocol allows a list object with "items", a bare array or null. Null becomes an
        // empty array here, which counts as not found and leads to another round.
        const QJsonArray items = result.isObject() ? result.toObject().value("items").toArray() : result.toArray();
        for (const auto& item : items) found = found || item.toObject().value("label").toString() == "greetWarmly";
        if (!found) QTest::qWait(500);
    }
    QVERIFY2(found, "the completion never offered greetWarmly");
    send({{"type", "lsp.stop"}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("lsp.exit").size(), 1, 15000);
}

// Follows one Vite from start to stop with real processes: the orchestrator talks to the sidecar
// through the client, the sidecar runs the dev script in a terminal, and the test checks the
// outcome from outside through the hot file, an HTTP request and the port.
void StudioRunnersE2E::viteThroughTheSidecar()
{
#ifndef ZENK_SIDECAR_BINARY
    ZENK_REQUIRE_INSTALLED(false, "the sidecar program is not built here (the zenk-devtools-helper target)");
#else
    ZENK_REQUIRE_INSTALLED(!QStandardPaths::findExecutable("vite").isEmpty() && !QStandardPaths::findExecutable("npm").isEmpty(),
                           "vite or npm is not installed (npm install -g vite); scripts/setup installs the pinned version");
    QTemporaryDir sites, root;
    const QString shop = sites.path() + "/shop";
    // QDir::Hidden is needed to bring along dot files, which a plain file listing leaves out.
    QDirIterator it(QStringLiteral(ZENK_STUDIO_FIXTURES "/vite-site"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        // Cutting off the fixture folder's length leaves the relative path with its leading slash:
        // ".../vite-site/src/a.js" gives "/src/a.js", which is appended to the shop folder.
        const QString to = shop + from.mid(QStringLiteral(ZENK_STUDIO_FIXTURES "/vite-site").size());
        QDir().mkpath(QFileInfo(to).path());
        QVERIFY(QFile::copy(from, to));
    }
    // Vite comes from the PATH, not from node_modules: link the global package so the
    // project resolves it like an installed dependency.
    const QString globalVite = QFileInfo(QStandardPaths::findExecutable("vite")).canonicalFilePath();
    QDir().mkpath(shop + "/node_modules");
    const QString package = globalVite.left(globalVite.indexOf("/vite/") + 5);
    QVERIFY(QFile::link(package, shop + "/node_modules/vite"));
    // The start waits for a worktree, so the copied site has to be a git repository, with a first
    // commit for its branch to point to.
    zenk::test::git(shop, {"init", "-q", "-b", "main"});
    zenk::test::git(shop, {"add", "-A"});
    zenk::test::git(shop, {"commit", "-q", "-m", "first"});

    const quint16 vitePort = zenk::test::freePort();
    const QString data = root.filePath("data");
    QDir().mkpath(data);
    writeFile(data + "/token", kToken.toUtf8());
    QFile::setPermissions(data + "/token", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess sidecar;
    const quint16 port = zenk::test::freePort();
    // The system environment is kept as the base, so the sidecar and what it launches still find
    // npm and vite on the PATH.
    QStringList env = QProcess::systemEnvironment();
    env << "TESSARINE_PORT=" + QString::number(port) << "TESSARINE_HOST=127.0.0.1" << "TESSARINE_DATA_DIR=" + data
        << "ZENK_TEST_VITE_PORT=" + QString::number(vitePort) << "SHELL=/bin/bash";
    sidecar.setEnvironment(env);
    sidecar.start(QStringLiteral(ZENK_SIDECAR_BINARY), {});
    QVERIFY(sidecar.waitForStarted(5000));
    // A started process is not yet a listening one. The port is probed until a connection
    // succeeds, so the client's first attempt meets a server.
    QVERIFY(zenk::test::waitFor([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
    }, 10000));

    DevtoolsClient client("127.0.0.1", port, [] { return std::optional<QString>(kToken); });
    client.setDelayUnitMs(100);
    DevtoolsOrchestrator orchestrator(parkedIn(sites.path()), &client);
    // The way back from the sidecar. Without these two callbacks the orchestrator could send but
    // would not hear of the worktree, and the queued start would stay queued.
    client.onMessage = [&orchestrator](const QJsonValue& m) { orchestrator.routeSidecarMessage(m); };
    client.onStatusChange = [&orchestrator](const DevtoolsClient::Status& s) { orchestrator.clientStatusChanged(s); };
    // A real npm and Vite need far longer than the few hundred milliseconds the hub tests use.
    runners::RunnerHub::of(orchestrator).setViteTimeouts(60000, 5000);

    auto page = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(page, "shop.test");
    auto send = [&](const QJsonObject& m) { orchestrator.receiveBrowserMessage(QJsonDocument(m).toJson(QJsonDocument::Compact), page); };
    auto lastState = [&] {
        const auto all = page->ofType("vite.status");
        return all.isEmpty() ? QString() : all.last().value("state").toString();
    };
    send({{"type", "vite.start"}});   // waits for the worktree, then runs
    // The state turns to "running_owned" once the command is sent, which can be before Vite
    // listens. The hot file is therefore awaited on its own before its address is read.
    QTRY_COMPARE_WITH_TIMEOUT(lastState(), QString("running_owned"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shop + "/public/hot"), 60000);
    QFile hot(shop + "/public/hot");
    QVERIFY(hot.open(QIODevice::ReadOnly));
    const QUrl served(QString::fromUtf8(hot.readAll()).trimmed());
    QCOMPARE(served.port(), int(vitePort));

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(served));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(reply->readAll().contains("served by vite"));
    reply->deleteLater();

    send({{"type", "vite.status.request"}});
    QTRY_COMPARE_WITH_TIMEOUT(lastState(), QString("running_owned"), 5000);
    auto session = orchestrator.existingSession("shop");
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(runners::RunnerHub::of(orchestrator).runnerOutput(session, "vite", 50).value("vite").toArray().size() > 0,
                             10000);

    send({{"type", "vite.stop"}});
    QTRY_COMPARE_WITH_TIMEOUT(lastState(), QString("stopped"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(shop + "/public/hot"), 10000);
    // The lambda is called anew on each try, so the port is probed afresh. A refused connection
    // shows that the server process itself has gone and not just the reported state.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, vitePort);
        return !probe.waitForConnected(200);
    }(), 20000);
    sidecar.kill();
    sidecar.waitForFinished(5000);
#endif
}

// Runs snippets one after the other on the same session, so the expected number of results grows
// through the test: 1, 2, 3, 4 and 5. A snippet added in the middle shifts the counts after it.
void StudioRunnersE2E::yerrowOnPhp82()
{
    const QString php = QStandardPaths::findExecutable("php8.2");
    ZENK_REQUIRE_INSTALLED(!php.isEmpty(), "php8.2 is not installed (scripts/setup installs it)");
    QTemporaryDir sites;
    const QString shop = sites.path() + "/shop";
    // Two levels of escaping: the C++ text 'App\\\\Shop' is 'App\\Shop' in the PHP file, which PHP
    // reads as the class name App\Shop.
    writeFile(shop + "/vendor/autoload.php",
              "<?php spl_autoload_register(function ($c) { if ($c === 'App\\\\Shop') require __DIR__ . '/../src/Shop.php'; });\n");
    writeFile(shop + "/src/Shop.php", "<?php namespace App; class Shop { public static function name() { return 'The Shop'; } }\n");

    RecordingLink link;
    QStringList tracked;
    auto env = parkedIn(sites.path());
    env.track = [&tracked](const QString& name, const QVariantMap&) { tracked << name; };
    DevtoolsOrchestrator orchestrator(env, &link);
    runners::RunnerEnvironment renv;
    renv.phpBinary = [php](const QString& key) { return key == "shop" ? std::optional<QString>(php) : std::nullopt; };
    // Needs ZENK_SOURCE_DIR in the environment. Unset, it reads as empty and the path would begin
    // at the file system's root.
    renv.yerrowArchive = qEnvironmentVariable("ZENK_SOURCE_DIR") + "/resources/bin/yerrow.phar";
    renv.log = [](const QString&) {};
    runners::RunnerHub::of(orchestrator).setEnvironment(renv);
    auto page = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(page, "shop.test");
    QCoreApplication::processEvents();
    auto send = [&](const QJsonObject& m) {
        orchestrator.receiveBrowserMessage(QJsonDocument(m).toJson(QJsonDocument::Compact), page);
        QCoreApplication::processEvents();
    };
    auto results = [&] { return page->ofType("yerrow.result"); };

    // The project's classes are there; what it prints and returns comes back.
    send({{"type", "yerrow.run"}, {"code", "<?php echo 'hello '; return \\App\\Shop::name();"}});
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 1, 20000);
    QJsonObject r = results().last();
    QVERIFY2(r.value("success").toBool(), qPrintable(r.value("error").toString()));
    QCOMPARE(r.value("data").toObject().value("output").toString(), QString("hello "));
    // The returned value comes back in PHP's source notation, hence the inner quotes, while the
    // echoed text above arrives untouched in "output".
    QCOMPARE(r.value("data").toObject().value("result").toString(), QString("'The Shop'"));
    QVERIFY(r.value("data").toObject().value("php").toString().startsWith("8.2"));
    QCOMPARE(tracked, QStringList{"devtools_yerrow_run"});
    QCOMPARE(page->ofType("yerrow.status").last().value("running").toBool(), false);

    // The snippet file is the user's alone, in a folder only the user enters, and gone after.
    send({{"type", "yerrow.run"}, {"code", "$f = substr($_SERVER['argv'][2], 5); "
                                           "return sprintf('%o %o %s', fileperms($f) & 0777, fileperms(dirname($f)) & 0777, $f);"}});
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 2, 20000);
    // The quotes around the returned string are removed before the split: '600 700 /tmp/x' gives
    // "600", "700" and "/tmp/x".
    const QStringList perms = results().last().value("data").toObject().value("result").toString().remove('\'').split(' ');
    QCOMPARE(perms.mid(0, 2), (QStringList{"600", "700"}));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(perms.value(2)) && !QFileInfo::exists(QFileInfo(perms.value(2)).path()), 5000);

    // A throw: the error text, no data.
    send({{"type", "yerrow.run"}, {"code", "echo 'before'; throw new RuntimeException('nope');"}});
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 3, 20000);
    r = results().last();
    QCOMPARE(r.value("success").toBool(), false);
    QCOMPARE(r.value("error").toString(), QString("RuntimeException: nope (line 1)\n"));
    QCOMPARE(r.value("partial").toString(), QString("before"));

    // A new run replaces a running one, which reports nothing; a stop ends a run.
    send({{"type", "yerrow.run"}, {"code", "sleep(30); return 1;"}});
    // Waits until the long run is reported as running, so that the next request really replaces it
    // and is not simply the first to start.
    QTRY_VERIFY_WITH_TIMEOUT(page->ofType("yerrow.status").last().value("running").toBool(), 5000);
    send({{"type", "yerrow.run"}, {"code", "return 2;"}});
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 4, 20000);
    // Leaves time for a late result from the replaced run. The count has to stay at 4, one for the
    // three earlier runs each and one for "return 2;".
    QTest::qWait(300);
    QCOMPARE(results().size(), 4);
    QCOMPARE(results().last().value("data").toObject().value("result").toString(), QString("2"));
    send({{"type", "yerrow.run"}, {"code", "sleep(30);"}});
    send({{"type", "yerrow.stop"}});
    // Unlike a replaced run, a stopped one does report, with a failed result.
    QTRY_COMPARE_WITH_TIMEOUT(results().size(), 5, 20000);
    QCOMPARE(results().last().value("success").toBool(), false);
    send({{"type", "yerrow.stop"}});   // nothing runs: nothing happens
    QCOMPARE(results().size(), 5);
}

// The guiless main creates a QCoreApplication, so the event loop, processes and sockets work
// without a display. The moc file is included below because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(StudioRunnersE2E)
#include "tst_studio_runners_e2e.moc"

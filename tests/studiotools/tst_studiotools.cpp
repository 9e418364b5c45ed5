// The tool updater against temporary tool and resource folders, and its update checks
// against the loopback stand-in. Archives are zipped by python3; signatures are made
// with openssl and the tests' key (the test build has its public half built in).
#include "core/UserDefaults.h"
#include "desktop/StudioToolsUpdater.h"
#include "services/ProcessIdentity.h"
#include "services/ZenkDevtools.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"
#include "tests/studiotools/ToolsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace zenk;

namespace {

using test::makeZip;
using test::signDigestOf;
using test::signingKeyPem;

BundledTool tool(const QString& name, BundledToolActivation activation, int internal = 1, const QString& version = "1.0.0")
{
    return BundledTool{name, name, name + QStringLiteral("-linux-test"), internal, version, activation};
}

const BundledTool sidecar = tool(QStringLiteral("helper"), BundledToolActivation::whenDevtoolsIdle, 34, QStringLiteral("0.28.4"));
const BundledTool engine = tool(QStringLiteral("engine"), BundledToolActivation::whenNoAgentRunning, 15, QStringLiteral("2.2.0"));
const BundledTool mail = BundledTool{QStringLiteral("mail"), QStringLiteral("mail"), QString(), 1, QStringLiteral("bundled-1"),
                                     BundledToolActivation::immediate};

struct Folders {
    QTemporaryDir dir;
    QString tools() const { return dir.filePath(QStringLiteral("tools")); }
    QString resources() const { return dir.filePath(QStringLiteral("resources")); }
    Folders() { QDir().mkpath(tools()), QDir().mkpath(resources()); }
    // versions/<exe>/<version>/<exe> with the given content.
    void install(const BundledTool& t, const QString& version, const QByteArray& content = "#!/bin/sh\n") const
    {
        const QString folder = tools() + "/versions/" + t.executableName + "/" + version;
        QDir().mkpath(folder);
        QFile f(folder + "/" + t.executableName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QStringList versions(const BundledTool& t) const
    {
        return QDir(tools() + "/versions/" + t.executableName).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString linkTarget(const BundledTool& t) const { return QFile::symLinkTarget(tools() + "/" + t.executableName); }
    QByteArray activeContent(const BundledTool& t) const
    {
        QFile f(tools() + "/" + t.executableName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

class StudioToolsTest : public QObject {
    Q_OBJECT

private slots:
    void dottedVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("10 after 9") << "0.28.10" << "0.28.9" << true;
        QTest::newRow("9 before 10") << "0.28.9" << "0.28.10" << false;
        QTest::newRow("missing piece is 0") << "1.2.0" << "1.2" << false;
        QTest::newRow("longer and larger") << "1.2.0.1" << "1.2" << true;
        QTest::newRow("equal") << "2.2.0" << "2.2.0" << false;
        QTest::newRow("non-numeric piece") << "1.2.0-beta" << "1.0" << false;
        QTest::newRow("nothing newer than bundled-1") << "99" << "bundled-1" << false;
    }
    void dottedVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(isNewerDottedVersion(a, b), newer);
    }

    void stateFileRoundTripAndDefaults()
    {
        Folders f;
        BundledToolUpdater updater(f.tools(), f.resources(), {sidecar});
        QCOMPARE(updater.loadState(sidecar), BundledToolState{});
        BundledToolState state;
        state.active = "0.28.4";
        state.pending = "0.29.0";
        state.pendingSince = 12.5;
        state.remoteInternalVersion = 35;
        state.rejected = {"0.28.5"};
        updater.saveState(state, sidecar);
        QCOMPARE(updater.loadState(sidecar), state);
        QFile file(f.tools() + "/.helper.state.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(!json.contains("previous"));
        QCOMPARE(json.value("rejected").toArray().size(), 1);
        file.close();
        // An undecodable file is the empty state.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"active\": \"1\"}");
        file.close();
        QCOMPARE(updater.loadState(sidecar), BundledToolState{});
    }

    void activationSwitchesTheLinkAndKeepsPreviousOnlyForTheSidecar()
    {
        Folders f;
        BundledToolUpdater updater(f.tools(), f.resources(), {sidecar, engine});
        f.install(sidecar, "1.0", "one");
        f.install(sidecar, "2.0", "two");
        f.install(sidecar, "0.5", "stray");
        BundledToolState state;
        state.pending = "2.0";  // staged: kept by the pruning after the first activation
        QVERIFY(updater.activate(sidecar, "1.0", state));
        QCOMPARE(f.versions(sidecar), QStringList({"1.0", "2.0"}));  // the stray one pruned
        QVERIFY(updater.activate(sidecar, "2.0", state));
        QCOMPARE(f.linkTarget(sidecar), f.tools() + "/versions/helper/2.0/helper");
        char destination[256] = {};
        QVERIFY(::readlink(QFile::encodeName(f.tools() + "/helper").constData(), destination, sizeof destination - 1) > 0);
        QCOMPARE(QByteArray(destination), QByteArray("versions/helper/2.0/helper"));  // relative
        QCOMPARE(f.activeContent(sidecar), QByteArray("two"));
        QCOMPARE(state.active, std::optional<QString>("2.0"));
        QCOMPARE(state.previous, std::optional<QString>("1.0"));
        QVERIFY(!state.pending && !state.pendingSince);
        QCOMPARE(f.versions(sidecar), QStringList({"1.0", "2.0"}));
        QVERIFY(!QFileInfo::exists(f.tools() + "/.helper.link"));
        QCOMPARE(updater.loadState(sidecar), state);

        // The active version again: previous untouched, a pending equal to it cleared.
        state.pending = "2.0";
        QVERIFY(updater.activate(sidecar, "2.0", state));
        QCOMPARE(state.previous, std::optional<QString>("1.0"));
        QVERIFY(!state.pending);

        // A missing binary fails and changes nothing.
        const BundledToolState before = state;
        QVERIFY(!updater.activate(sidecar, "9.9", state));
        QCOMPARE(state, before);
        QCOMPARE(f.activeContent(sidecar), QByteArray("two"));

        // Other tools keep no previous version.
        f.install(engine, "1", "e1");
        f.install(engine, "2", "e2");
        BundledToolState engineState;
        engineState.pending = "2";
        QVERIFY(updater.activate(engine, "1", engineState));
        QVERIFY(updater.activate(engine, "2", engineState));
        QVERIFY(!engineState.previous);
        QCOMPARE(f.versions(engine), QStringList({"2"}));
    }

    void stagingChecksAndRollsBackWhole()
    {
        Folders f;
        BundledToolUpdater updater(f.tools(), f.resources(), {sidecar});
        const QString archive = f.dir.filePath("helper.zip");
        makeZip(archive, {{"helper", "binary"}});
        const QString hash = sha256HexOfFile(archive).value();

        // Upper-case hex matches; an upper-case prefix is not removed and never matches.
        QVERIFY(updater.stage(sidecar, "1.0", archive, hash.toUpper(), false));
        QCOMPARE(QFile::permissions(f.tools() + "/versions/helper/1.0/helper") & QFile::ExeOwner, QFile::ExeOwner);
        QVERIFY(updater.stage(sidecar, "1.1", archive, "sha256:" + hash, false));
        const auto wrongPrefix = updater.stage(sidecar, "1.2", archive, "SHA256:" + hash, false);
        QVERIFY(!wrongPrefix);
        QVERIFY(wrongPrefix.error().startsWith("checksum mismatch for helper 1.2"));
        QVERIFY(!QFileInfo::exists(f.tools() + "/versions/helper/1.2"));
        // A version already there is not looked at again without force.
        QVERIFY(updater.stage(sidecar, "1.0", f.dir.filePath("absent.zip"), QString("00"), false));
        QVERIFY(!updater.stage(sidecar, "1.0", f.dir.filePath("absent.zip"), QString("00"), true));

        // Unsafe or incomplete archives leave neither the temporary nor the version folder.
        const QString escaping = f.dir.filePath("escaping.zip");
        makeZip(escaping, {{"../evil", "x"}, {"helper", "binary"}});
        QVERIFY(!updater.stage(sidecar, "2.0", escaping, std::nullopt, true));
        QVERIFY(!QFileInfo::exists(f.tools() + "/evil") && !QFileInfo::exists(f.dir.filePath("evil")));
        const QString empty = f.dir.filePath("empty.zip");
        makeZip(empty, {{"other", "x"}});
        QVERIFY(!updater.stage(sidecar, "2.1", empty, std::nullopt, true));
        QCOMPARE(f.versions(sidecar), QStringList({"1.0", "1.1"}));
        QVERIFY(!QFileInfo::exists(f.tools() + "/.helper-2.0.tmp"));
        QVERIFY(!QFileInfo::exists(f.tools() + "/.helper-2.1.tmp"));
        // Versions that are not a single folder name are refused.
        QVERIFY(!updater.stage(sidecar, "../x", archive, std::nullopt, true));
    }

    void signatures()
    {
        Folders f;
        BundledToolUpdater updater(f.tools(), f.resources(), {sidecar});
        const QString archive = f.dir.filePath("helper.zip");
        makeZip(archive, {{"helper", "binary"}});
        const QByteArray key = builtInToolsSigningKey();
        QCOMPARE(key.size(), 32);
        const QByteArray signature = signDigestOf(archive);
        QCOMPARE(signature.size(), 64);
        QVERIFY(verifyArchiveSignature(archive, signature, key));
        QByteArray flipped = signature;
        flipped[10] = char(flipped[10] ^ 1);
        QVERIFY(!verifyArchiveSignature(archive, flipped, key));
        QVERIFY(!verifyArchiveSignature(archive, {}, key));
        QVERIFY(!verifyArchiveSignature(archive, signature, {}));  // no key built in: refused
        QVERIFY(!updater.stage(sidecar, "1.0", archive, std::nullopt, true, std::make_pair(flipped, key)));
        QVERIFY(!QFileInfo::exists(f.tools() + "/versions/helper/1.0"));
        QVERIFY(updater.stage(sidecar, "1.0", archive, std::nullopt, true, std::make_pair(signature, key)));
    }

    void launchPreparation()
    {
        Folders f;
        makeZip(f.resources() + "/helper.zip", {{"helper", "helper 0.28.4"}});
        makeZip(f.resources() + "/engine.zip", {{"engine", "engine 2.2.0"}});
        // The mail tool's archive is missing: it stays without a binary.
        BundledToolUpdater updater(f.tools(), f.resources(), {engine, sidecar, mail});
        QDir().mkpath(f.tools() + "/.staging");
        updater.prepareBundledTools();
        QCOMPARE(f.activeContent(sidecar), QByteArray("helper 0.28.4"));
        QCOMPARE(f.activeContent(engine), QByteArray("engine 2.2.0"));
        QVERIFY(!QFileInfo::exists(f.tools() + "/mail"));
        QCOMPARE(UserDefaults::value("installed_resource_internal_helper").toInt(), 34);
        QCOMPARE(UserDefaults::value("installed_resource_internal_mail", 0).toInt(), 0);
        QCOMPARE(updater.loadState(sidecar).active, std::optional<QString>("0.28.4"));
        QCOMPARE(updater.loadState(sidecar).remoteInternalVersion, 0);
        QVERIFY(!QFileInfo::exists(f.tools() + "/.staging"));

        // A version staged in the previous run becomes active; the old one is previous.
        f.install(sidecar, "0.29.0", "helper 0.29.0");
        BundledToolState state = updater.loadState(sidecar);
        state.pending = "0.29.0";
        updater.saveState(state, sidecar);
        updater.prepareBundledTools();
        QCOMPARE(f.activeContent(sidecar), QByteArray("helper 0.29.0"));
        QCOMPARE(updater.loadState(sidecar).previous, std::optional<QString>("0.28.4"));

        // A new application with an older bundled archive keeps the newer version.
        const BundledTool newerApp = tool("helper", BundledToolActivation::whenDevtoolsIdle, 40, "0.28.6");
        makeZip(f.resources() + "/helper.zip", {{"helper", "helper 0.28.6"}});
        BundledToolUpdater second(f.tools(), f.resources(), {newerApp});
        second.prepareBundledTools();
        QCOMPARE(f.activeContent(sidecar), QByteArray("helper 0.29.0"));
        QCOMPARE(UserDefaults::value("installed_resource_internal_helper").toInt(), 40);

        // The number matches but the binary is gone (the link dangles): seeded again.
        QDir(f.tools() + "/versions/helper").removeRecursively();
        second.prepareBundledTools();
        QCOMPARE(f.activeContent(sidecar), QByteArray("helper 0.28.6"));
    }

    void flatBinaryIsMovedNotReextracted()
    {
        Folders f;
        makeZip(f.resources() + "/engine.zip", {{"engine", "from archive"}});
        UserDefaults::setValue("installed_resource_internal_engine", engine.bundledInternalVersion);
        QFile flat(f.tools() + "/engine");
        QVERIFY(flat.open(QIODevice::WriteOnly));
        flat.write("flat binary");
        flat.close();
        BundledToolUpdater updater(f.tools(), f.resources(), {engine});
        updater.prepareBundledTools();
        QVERIFY(QFileInfo(f.tools() + "/engine").isSymLink());
        QCOMPARE(f.activeContent(engine), QByteArray("flat binary"));
        QCOMPARE(updater.loadState(engine).active, std::optional<QString>("2.2.0"));
        UserDefaults::remove("installed_resource_internal_engine");
    }

    void pendingSidecarVersionIsAnnouncedOnce()
    {
        Folders f;
        BundledToolUpdater updater(f.tools(), f.resources(), {engine, sidecar});
        QSignalSpy spy(&updater, &BundledToolUpdater::toolUpdate);
        QVERIFY(!updater.pendingUpdateMessage());
        BundledToolState state;
        state.pending = "0.30.0";
        updater.saveState(state, sidecar);
        updater.refreshPendingDevtoolsUpdate();
        updater.refreshPendingDevtoolsUpdate();
        QCOMPARE(spy.size(), 1);
        const QJsonObject expected{{"type", "devtools.update"}, {"tool", "helper"}, {"version", "0.30.0"}, {"state", "pending"}};
        QCOMPARE(spy.at(0).at(0).toJsonObject(), expected);
        QCOMPARE(updater.pendingUpdateMessage(), std::make_optional(expected));
    }

    void updatesFromTheStandIn()
    {
        StandinServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        UserDefaults::setValue("zenk_api_base_url", server.baseUrl());
        Folders f;
        makeZip(f.resources() + "/helper.zip", {{"helper", "#!/bin/sh\necho 0.28.4\n"}});
        BundledToolUpdater updater(f.tools(), f.resources(), {sidecar});
        updater.prepareBundledTools();

        // Unknown to the endpoint: nothing to do; a 500 is a failure.
        auto answer = updater.fetchRemoteResource("helper-linux-test", 0);
        QVERIFY(answer && !*answer);
        const QString source = f.dir.filePath("helper-0.29.0");
        QFile binary(source);
        QVERIFY(binary.open(QIODevice::WriteOnly));
        binary.write("#!/bin/sh\necho 0.29.0\n");
        binary.close();
        QJsonObject entry{{"version", "0.29.0"}, {"internalVersion", 35}, {"resource", "helper"},
                          {"source", source}, {"signingKey", signingKeyPem}, {"status", 500}};
        server.setState({{"tools", QJsonObject{{"helper-linux-test", entry}}}});
        QVERIFY(!updater.fetchRemoteResource("helper-linux-test", 0));

        // A release without checksum, or with a bad signature, is never staged.
        entry.remove("status");
        entry.insert("checksum", false);
        server.setState({{"tools", QJsonObject{{"helper-linux-test", entry}}}});
        updater.checkForUpdates();
        QVERIFY(!updater.loadState(sidecar).pending);
        entry.insert("checksum", true);
        entry.insert("badSignature", true);
        server.setState({{"tools", QJsonObject{{"helper-linux-test", entry}}}});
        updater.checkForUpdates();
        QVERIFY(!updater.loadState(sidecar).pending);
        QCOMPARE(f.versions(sidecar), QStringList({"0.28.4"}));

        // A good release is downloaded, verified and staged, and announced as pending.
        entry.insert("badSignature", false);
        server.setState({{"tools", QJsonObject{{"helper-linux-test", entry}}}});
        QSignalSpy spy(&updater, &BundledToolUpdater::toolUpdate);
        updater.checkForUpdates();
        BundledToolState state = updater.loadState(sidecar);
        QCOMPARE(state.pending, std::optional<QString>("0.29.0"));
        QVERIFY(state.pendingSince);
        QCOMPARE(f.activeContent(sidecar), QByteArray("#!/bin/sh\necho 0.28.4\n"));
        QVERIFY(server.requests().contains("/resources/tools/helper-linux-test-0.29.0.zip"));
        updater.refreshPendingDevtoolsUpdate();
        QCOMPARE(spy.size(), 1);

        // Activation carries the internal number confirmed by the endpoint.
        QVERIFY(updater.activate(sidecar, "0.29.0", state));
        QCOMPARE(state.remoteInternalVersion, 35);
        QCOMPARE(f.activeContent(sidecar), QByteArray("#!/bin/sh\necho 0.29.0\n"));

        // It fails its health check: rolled back, rejected, pruned, never fetched again.
        const auto rolledBack = updater.rollBack(sidecar);
        QVERIFY(rolledBack);
        QCOMPARE(*rolledBack, QString("0.28.4"));
        state = updater.loadState(sidecar);
        QCOMPARE(state.active, std::optional<QString>("0.28.4"));
        QCOMPARE(state.rejected, QStringList({"0.29.0"}));
        QCOMPARE(f.versions(sidecar), QStringList({"0.28.4"}));
        QCOMPARE(spy.last().at(0).toJsonObject().value("state").toString(), QString("failed"));
        server.clearRequests();
        state.remoteInternalVersion = 0;
        updater.saveState(state, sidecar);
        updater.checkForUpdates();
        QVERIFY(!server.requests().contains("/resources/tools/helper-linux-test-0.29.0.zip"));
        QVERIFY(!updater.loadState(sidecar).pending);
        QVERIFY(!updater.rollBack(sidecar));  // nothing to go back to now
        UserDefaults::remove("zenk_api_base_url");
    }

    void sidecarSwitchIsJudgedByItsHealth()
    {
        // The "sidecar" is a script run through the tools link: a good version serves
        // /health on the port, a broken one exits at once.
        Folders f;
        const quint16 port = test::freePort();
        QTemporaryDir site;
        QFile health(site.filePath("health"));
        QVERIFY(health.open(QIODevice::WriteOnly));
        health.write("ok");
        health.close();
        const QByteArray good = "#!/bin/sh\nexec python3 -m http.server " + QByteArray::number(port)
                                + " --bind 127.0.0.1 --directory " + QFile::encodeName(site.path()) + "\n";
        f.install(sidecar, "1.0", good);
        f.install(sidecar, "1.1", "#!/bin/sh\nexit 1\n");
        f.install(sidecar, "1.2", good);
        for (const QString v : {"1.0", "1.1", "1.2"})
            QFile::setPermissions(f.tools() + "/versions/helper/" + v + "/helper", QFile::ReadOwner | QFile::ExeOwner);
        BundledToolUpdater updater(f.tools(), f.resources(), {sidecar});
        BundledToolState state;
        state.pending = "1.1";
        QVERIFY(updater.activate(sidecar, "1.0", state));

        QProcess process;
        QStringList started;
        BundledToolUpdater::SidecarControl control{
            [&] {
                process.terminate();
                process.waitForFinished(5000);
            },
            [&] {
                started << QFileInfo(f.tools() + "/helper").canonicalFilePath().section('/', -2, -2);
                process.start(f.tools() + "/helper");
                process.waitForStarted();
            },
            [&] { return ZenkDevtools::waitUntilHealthy(8000, port); }};
        QSignalSpy spy(&updater, &BundledToolUpdater::toolUpdate);

        QCOMPARE(updater.activateAndRestartSidecar(sidecar, "1.1", control), BundledToolUpdater::SidecarSwitch::rolledBack);
        QCOMPARE(started, QStringList({"1.1", "1.0"}));
        state = updater.loadState(sidecar);
        QCOMPARE(state.active, std::optional<QString>("1.0"));
        QCOMPARE(state.rejected, QStringList({"1.1"}));
        QVERIFY(!state.previous);
        QVERIFY(ZenkDevtools::waitUntilHealthy(8000, port));  // running again on 1.0
        QStringList states;
        for (const auto& signal : spy)
            states << signal.at(0).toJsonObject().value("state").toString();
        QCOMPARE(states, QStringList({"applied", "failed"}));

        // A good version comes up and stays.
        state.pending = "1.2";
        updater.saveState(state, sidecar);
        f.install(sidecar, "1.2", good);
        QFile::setPermissions(f.tools() + "/versions/helper/1.2/helper", QFile::ReadOwner | QFile::ExeOwner);
        started.clear();
        QCOMPARE(updater.activateAndRestartSidecar(sidecar, "1.2", control), BundledToolUpdater::SidecarSwitch::healthy);
        QCOMPARE(started, QStringList({"1.2"}));
        QCOMPARE(updater.loadState(sidecar).previous, std::optional<QString>("1.0"));
        control.stop();
    }
};

// --- the sidecar service's engine clean-up and probes ------------------------------

class SidecarServiceTest : public QObject {
    Q_OBJECT
private slots:
    // A forced kill ends the engines a sidecar recorded before its completion runs; a
    // process that runs the same program without a record of its own, and a record whose
    // id names another process by now, are left alone.
    void forcedKillEndsOnlyRecordedEngines()
    {
        QTemporaryDir dir;
        const QString engine = dir.filePath("opencode");
        QVERIFY(QFile::copy("/bin/sleep", engine));
        QFile::setPermissions(engine, QFile::ReadOwner | QFile::ExeOwner);
        QProcess started, users, reused;
        for (QProcess* p : {&started, &users, &reused}) {
            p->start(engine, {"30"});
            QVERIFY(p->waitForStarted());
        }
        const QString records = ZenkDevtools::engineRecordsFolder();
        QVERIFY(QDir().mkpath(records));
        auto record = [&](qint64 pid, quint64 startTimeShift) {
            auto identity = ProcessIdentity::of(pid);
            QVERIFY(identity);
            identity->beforeExec = true;
            identity->startTime += startTimeShift;
            QFile file(records + QStringLiteral("/%1.identity").arg(pid));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(identity->toJson());
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        };
        record(started.processId(), 0);
        record(reused.processId(), 1);  // the id, but not the process recorded under it

        // A service of a name no process carries: the forced kill's name match finds nothing.
        ZenkDevtools service;
        service.setProcessName(QStringLiteral("zenk-test-no-such-sidecar-%1").arg(::getpid()));
        bool engineGoneAtCompletion = false;
        int completions = 0;
        service.forceKill([&] {
            ++completions;
            engineGoneAtCompletion = !ProcessIdentity::of(started.processId());  // a zombie counts as gone
        });
        QVERIFY(test::waitFor([&] { return completions == 1; }, 5000));
        QVERIFY(engineGoneAtCompletion);
        QTRY_COMPARE(started.state(), QProcess::NotRunning);
        QCOMPARE(started.exitStatus(), QProcess::CrashExit);  // ended by the signal
        QTest::qWait(300);
        QCOMPARE(users.state(), QProcess::Running);
        QCOMPARE(reused.state(), QProcess::Running);
        QVERIFY(QDir(records).entryList(QDir::Files).isEmpty());
        QTest::qWait(100);
        QCOMPARE(completions, 1);
        for (QProcess* p : {&users, &reused}) {
            p->kill();
            p->waitForFinished();
        }
    }

    void statusRecord()
    {
        const auto full = ZenkDevtools::parseStatus(
            R"({"ptys":1,"runningAgents":0,"pendingPrompts":2,"clients":0,"version":"0.29.0","protocolVersion":3,"sessionRuns":true})");
        QVERIFY(full);
        QCOMPARE(full->ptys, 1);
        QCOMPARE(full->pendingPrompts, 2);
        QCOMPARE(full->version, std::optional<QString>("0.29.0"));
        QCOMPARE(full->protocolVersion, std::optional<int>(3));
        QVERIFY(full->sessionRuns && full->busy());
        const auto empty = ZenkDevtools::parseStatus("{}");
        QVERIFY(empty && !empty->busy() && !empty->version);
        QVERIFY(!ZenkDevtools::parseStatus("<html>"));
        QVERIFY(!ZenkDevtools::parseStatus(R"({"ptys":"many"})"));
    }

    void healthAndProbeAgainstAServer()
    {
        const quint16 port = test::freePort();
        QCOMPARE(ZenkDevtools::probe(port).result, ZenkDevtools::ProbeResult::offline);
        QVERIFY(!ZenkDevtools::waitUntilHealthy(600, port));
        // A plain file server: /health answers 200, /api/status is not a status record.
        QTemporaryDir root;
        QDir().mkpath(root.filePath("api"));
        QFile health(root.filePath("health"));
        QVERIFY(health.open(QIODevice::WriteOnly));
        health.write("ok");
        health.close();
        QFile status(root.filePath("api/status"));
        QVERIFY(status.open(QIODevice::WriteOnly));
        status.write("not json");
        status.close();
        QProcess server;
        server.start("python3", {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", root.path()});
        QVERIFY(server.waitForStarted());
        QVERIFY(ZenkDevtools::waitUntilHealthy(10000, port));
        // The status is asked with the token only: none made yet, nothing is asked.
        QFile::remove(ZenkDevtools::tokenPath());
        QCOMPARE(ZenkDevtools::probe(port).result, ZenkDevtools::ProbeResult::offline);
        QVERIFY(ZenkDevtools::ensureToken(ZenkDevtools::dataFolder()));
        QCOMPARE(ZenkDevtools::probe(port).result, ZenkDevtools::ProbeResult::unsupported);
        QVERIFY(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        status.write(R"({"ptys":0,"clients":1})");
        status.close();
        const auto probe = ZenkDevtools::probe(port);
        QCOMPARE(probe.result, ZenkDevtools::ProbeResult::status);
        QCOMPARE(probe.status.clients, 1);
        server.terminate();
        server.waitForFinished();
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    {
        StudioToolsTest tools;
        failed |= QTest::qExec(&tools, argc, argv);
    }
    {
        SidecarServiceTest sidecar;
        failed |= QTest::qExec(&sidecar, argc, argv);
    }
    return failed;
}

#include "tst_studiotools.moc"

// Dictation for the studio pages: page messages through a real studio session and the
// shell's wiring to the bridge, whose dictation service runs over scripted audio and a
// scripted recognizer; and whether the pages are told they may offer dictation.
#include "StudioTestKit.h"
#include "core/UserDefaults.h"
#include "dictation/StudioDictationBridge.h"
#include "shell/StudioWiring.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <cstring>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// Microphone audio that arrives when the test feeds it.
class LiveAudio : public QIODevice {
public:
    LiveAudio() { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }
    void feed(const QByteArray& bytes)
    {
        m_data += bytes;
        emit readyRead();
    }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, m_data.size());
        std::memcpy(data, m_data.constData(), size_t(n));
        m_data.remove(0, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
};

// One result list per process() call: a guess, then the utterance's final text.
class ScriptedRecognizer : public ISpeechEngine {
public:
    QList<QList<SpeechResult>> steps{{{"hello", false}}, {{"hello world", true}}};
    std::optional<QString> begin() override { return std::nullopt; }
    QList<SpeechResult> process(const qint16*, qsizetype) override
    {
        return steps.isEmpty() ? QList<SpeechResult>{} : steps.takeFirst();
    }
    QList<SpeechResult> end() override { return {}; }
};

QByteArray samples(qint16 value, int count = 1600)
{
    QList<qint16> list(count, value);
    return QByteArray(reinterpret_cast<const char*>(list.constData()), count * 2);
}

// A dictation frame in one line: "state D1 error <message>", "transcript D1 'text' final",
// "level D1 0.60", "devices a,b selected=b".
QString describe(const QJsonObject& f)
{
    const QString type = f.value("type").toString().mid(QStringLiteral("dictation.").size());
    const QString id = f.value("dictationId").toString();
    if (type == "state") {
        QString line = "state " + id + " " + f.value("state").toString();
        if (f.contains("message")) line += " " + f.value("message").toString();
        return line;
    }
    if (type == "transcript")
        return "transcript " + id + " '" + f.value("text").toString() + "' " + (f.value("final").toBool() ? "final" : "partial");
    if (type == "level") return "level " + id + " " + QString::number(f.value("level").toDouble(), 'f', 2);
    if (type == "devices") {
        QStringList ids;
        for (const QJsonValue& d : f.value("devices").toArray()) ids << d.toObject().value("id").toString();
        const QJsonValue selected = f.value("selectedId");
        return "devices " + ids.join(',') + " selected=" + (selected.isNull() ? QStringLiteral("null") : selected.toString());
    }
    return f.value("type").toString();
}

QStringList dictationFrames(const RecordingBrowser& browser)
{
    QStringList lines;
    for (const QJsonObject& f : browser.all())
        if (f.value("type").toString().startsWith("dictation.")) lines << describe(f);
    return lines;
}

struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    std::shared_ptr<DevtoolsOrchestrator> orchestrator;
    StudioDictationBridge* bridge = nullptr;
    bool available = true;
    bool audioFails = false;
    int audioOpens = 0;
    QStringList events;
    double now = 100;
    QPointer<LiveAudio> audio;
    // What each engine was given of its site's code.
    QList<QStringList> vocabularies;

    explicit Rig(bool withBridge = true)
    {
        UserDefaults::remove("ai_dictation_input_device");
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.track = [](const QString&, const QVariantMap&) {};
        env.enabled = [] { return true; };
        env.sidecarStatus = [] { return std::optional<runningwork::SidecarStatus>(); };
        orchestrator = std::make_shared<DevtoolsOrchestrator>(env, &link);
        QDir().mkpath(folder + "/shop");
        QDir().mkpath(folder + "/blog");
        if (!withBridge) {
            connectStudioDictation(orchestrator, nullptr);
            return;
        }
        auto* service = new DictationService(
            [this](const QString&, QString* error) -> std::unique_ptr<QIODevice> {
                ++audioOpens;
                if (audioFails) {
                    *error = "No input device.";
                    return nullptr;
                }
                auto live = std::make_unique<LiveAudio>();
                audio = live.get();
                return live;
            },
            [this](const QString&, const QStringList& vocabulary, QString*) {
                vocabularies << vocabulary;
                return std::unique_ptr<ISpeechEngine>(new ScriptedRecognizer);
            },
            [this] { return now; });
        StudioDictationBridge::Hooks hooks;
        hooks.available = [this] { return available; };
        hooks.devices = [] {
            return QList<AudioInputDevice>{{"alsa:mic", "Built-in Microphone", true}, {"usb:headset", "Headset", false}};
        };
        hooks.track = [this](const QString& name) { events << name; };
        bridge = new StudioDictationBridge(service, hooks);
        connectStudioDictation(orchestrator, bridge);
    }
    ~Rig()
    {
        connectStudioDictation(orchestrator, nullptr);
        delete bridge;
    }

    static void settle()
    {
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    }
    std::shared_ptr<RecordingBrowser> attach(const QString& site)
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        settle();
        return browser;
    }
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QByteArray& json)
    {
        orchestrator->receiveBrowserMessage(json, browser);
        settle();
        // A start reads the site's code on a worker thread first.
        QThreadPool::globalInstance()->waitForDone();
        settle();
    }
    void feed(const QByteArray& bytes)
    {
        QVERIFY(audio);
        now += 0.1;
        audio->feed(bytes);
        settle();
    }
    // Runs a script: page messages (JSON) from `browser`, "@feed" (quiet speech) and
    // "@loud" (speech at -20 dB).
    void run(const std::shared_ptr<RecordingBrowser>& browser, const QStringList& script)
    {
        for (const QString& step : script) {
            if (step == "@feed") feed(samples(0));
            else if (step == "@loud") feed(samples(3277));
            else page(browser, step.toUtf8());
        }
    }
};

} // namespace

class DictationStudioTest : public QObject {
    Q_OBJECT
private slots:
    void pageMessages_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("audioFails");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<int>("startEvents");
        QTest::addColumn<int>("audioOpens");
        QTest::addColumn<QString>("activeAfter");

        const QString start = R"({"type":"dictation.start","dictationId":"D1"})";
        const QStringList spoken = {"state D1 preparing", "state D1 preparing", "state D1 recording",
                                    "transcript D1 'hello' partial", "transcript D1 'hello world' partial"};
        QTest::newRow("stop sends the last transcript as final, then idle")
            << QStringList{start, "@feed", "@feed", R"({"type":"dictation.stop","dictationId":"D1"})"} << true << false
            << spoken + QStringList{"transcript D1 'hello world' final", "state D1 idle"} << 1 << 1 << "";
        QTest::newRow("cancel ends without a final transcript")
            << QStringList{start, "@feed", "@feed", R"({"type":"dictation.cancel","dictationId":"D1"})"} << true << false
            << spoken + QStringList{"state D1 idle"} << 1 << 1 << "";
        QTest::newRow("stop and cancel of another id are ignored")
            << QStringList{start, R"({"type":"dictation.stop","dictationId":"D2"})", R"({"type":"dictation.cancel","dictationId":"d1"})"}
            << true << false << QStringList{"state D1 preparing", "state D1 preparing", "state D1 recording"} << 1 << 1
            << "D1";
        QTest::newRow("a start without an id does nothing")
            << QStringList{R"({"type":"dictation.start"})", R"({"type":"dictation.start","dictationId":""})",
                           R"({"type":"dictation.start","dictationId":null})", R"({"type":"dictation.start","dictationId":{"a":1}})"}
            << true << false << QStringList{} << 0 << 0 << "";
        QTest::newRow("a number or Boolean id is read as its text")
            << QStringList{R"({"type":"dictation.start","dictationId":7})", R"({"type":"dictation.stop","dictationId":"7"})",
                           R"({"type":"dictation.start","dictationId":true})"}
            << true << false
            << QStringList{"state 7 preparing", "state 7 preparing", "state 7 recording", "transcript 7 '' final",
                           "state 7 idle", "state true preparing", "state true preparing", "state true recording"}
            << 2 << 2 << "true";
        QTest::newRow("other dictation messages are ignored")
            << QStringList{R"({"type":"dictation.pause","dictationId":"D1"})", R"({"type":"dictation.","dictationId":"D1"})"}
            << true << false << QStringList{} << 0 << 0 << "";
        QTest::newRow("no dictation on this computer: an error and no capture")
            << QStringList{start} << false << false
            << QStringList{"state D1 error " + DictationService::unavailableText()} << 1 << 0 << "";
        QTest::newRow("the service's failure ends the dictation with its message")
            << QStringList{start} << true << true
            << QStringList{"state D1 preparing", "state D1 preparing", "state D1 error No input device."} << 1 << 1 << "";
        QTest::newRow("levels while recording, and the stop's level of zero")
            << QStringList{start, "@loud", R"({"type":"dictation.stop","dictationId":"D1"})"} << true << false
            << QStringList{"state D1 preparing", "state D1 preparing", "state D1 recording", "level D1 0.60",
                           "transcript D1 'hello' partial", "level D1 0.00", "transcript D1 'hello' final", "state D1 idle"}
            << 1 << 1 << "";
    }

    void pageMessages()
    {
        QFETCH(QStringList, script);
        QFETCH(bool, available);
        QFETCH(bool, audioFails);
        QFETCH(QStringList, frames);
        QFETCH(int, startEvents);
        QFETCH(int, audioOpens);
        QFETCH(QString, activeAfter);

        Rig rig;
        rig.available = available;
        rig.audioFails = audioFails;
        auto page = rig.attach("shop.test");
        rig.run(page, script);
        QCOMPARE(dictationFrames(*page), frames);
        QCOMPARE(rig.events, QStringList(startEvents, "devtools_dictation_start"));
        QCOMPARE(rig.audioOpens, audioOpens);
        QCOMPARE(rig.bridge->activeId().value_or(QString()), activeAfter);
        // Every dictation message was the bridge's: none went unanswered as unsupported.
        QVERIFY(page->ofType("host.unsupported").isEmpty());
    }

    // The pages choose the input; a device id that is no JSON string, or is empty, means
    // the default input and removes the stored choice.
    void devicesAreListedAndChosen_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("selected");
        QTest::newRow("a present device") << R"("usb:headset")" << "usb:headset";
        QTest::newRow("an absent device is stored all the same") << R"("bt:gone")" << "bt:gone";
        QTest::newRow("null") << "null" << "null";
        QTest::newRow("a number") << "5" << "null";
        QTest::newRow("empty") << R"("")" << "null";
    }

    void devicesAreListedAndChosen()
    {
        QFETCH(QString, deviceId);
        QFETCH(QString, selected);
        Rig rig;
        UserDefaults::setValue("ai_dictation_input_device", QStringLiteral("alsa:mic"));
        auto page = rig.attach("shop.test");
        rig.page(page, R"({"type":"dictation.devices.list"})");
        rig.page(page, QString(R"({"type":"dictation.device.set","deviceId":%1})").arg(deviceId).toUtf8());
        QCOMPARE(dictationFrames(*page), (QStringList{"devices alsa:mic,usb:headset selected=alsa:mic",
                                                       "devices alsa:mic,usb:headset selected=" + selected}));
        QCOMPARE(DictationService::storedInputDeviceId().value_or("null"), selected);
        const QJsonObject first = page->ofType("dictation.devices").first().value("devices").toArray().first().toObject();
        QCOMPARE(first, (QJsonObject{{"id", "alsa:mic"}, {"name", "Built-in Microphone"}, {"kind", "other"}, {"isDefault", true}}));
    }

    // Every page of the dictating site hears it; the pages of another site do not, until
    // that site starts its own, which ends the first one.
    void oneDictationForTheWholeApplication()
    {
        Rig rig;
        auto shopA = rig.attach("shop.test");
        auto shopB = rig.attach("shop");
        auto blog = rig.attach("blog.test");
        rig.run(shopA, {R"({"type":"dictation.start","dictationId":"S"})", "@loud"});
        const QStringList heard = {"state S preparing", "state S preparing", "state S recording", "level S 0.60",
                                   "transcript S 'hello' partial"};
        QCOMPARE(dictationFrames(*shopA), heard);
        QCOMPARE(dictationFrames(*shopB), heard);
        QVERIFY(dictationFrames(*blog).isEmpty());

        rig.page(blog, R"({"type":"dictation.start","dictationId":"B"})");
        const QStringList ended = heard + QStringList{"state S idle", "level S 0.00", "transcript S 'hello' final", "state S idle"};
        QCOMPARE(dictationFrames(*shopA), ended);
        QCOMPARE(dictationFrames(*shopB), ended);
        QCOMPARE(dictationFrames(*blog), (QStringList{"state B preparing", "state B preparing", "state B recording"}));
        QCOMPARE(rig.bridge->activeId(), std::optional<QString>("B"));
        // The old id no longer stops anything.
        rig.page(shopA, R"({"type":"dictation.stop","dictationId":"S"})");
        QCOMPARE(rig.bridge->activeId(), std::optional<QString>("B"));
    }

    // The engine is weighted with the names in the code of the site whose page dictates.
    void theDictatingSitesCodeReachesTheEngine()
    {
        Rig rig;
        QVERIFY(QDir().mkpath(rig.sites.path() + "/shop/app/Http/Controllers"));
        QFile controller(rig.sites.path() + "/shop/app/Http/Controllers/CheckoutController.php");
        QVERIFY(controller.open(QIODevice::WriteOnly));
        controller.write("<?php\nclass CheckoutController extends Controller\n{\n    public function applyCoupon() {}\n}\n");
        controller.close();
        auto shop = rig.attach("shop.test");
        auto blog = rig.attach("blog.test");
        rig.run(shop, {R"({"type":"dictation.start","dictationId":"S"})"});
        QCOMPARE(rig.vocabularies.size(), 1);
        QVERIFY2(rig.vocabularies[0].contains("checkout controller") && rig.vocabularies[0].contains("apply coupon"),
                 qPrintable(rig.vocabularies[0].join(", ")));
        rig.run(blog, {R"({"type":"dictation.start","dictationId":"B"})"});
        QCOMPARE(rig.vocabularies.size(), 2);
        QCOMPARE(rig.vocabularies[1], QStringList());
    }

    // A site's session that is gone gets nothing and holds nothing.
    void theBridgeKeepsTheDictatingSessionOnlyWhileItRuns()
    {
        Rig rig;
        auto page = rig.attach("shop.test");
        std::weak_ptr<DevtoolsSession> session = rig.orchestrator->existingSession("shop");
        QVERIFY(!session.expired());
        rig.run(page, {R"({"type":"dictation.start","dictationId":"D"})"});
        const long held = session.use_count();
        rig.run(page, {R"({"type":"dictation.cancel","dictationId":"D"})"});
        QVERIFY(!rig.bridge->activeId());
        QCOMPARE(session.use_count(), held - 1);
    }

    // The pages may offer dictation only with the bridge in place and a computer that can
    // dictate.
    void readyMessageSaysWhetherDictationIsSupported_data()
    {
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("supported");
        QTest::newRow("no bridge") << false << true << false;
        QTest::newRow("bridge, nothing to dictate with") << true << false << false;
        QTest::newRow("bridge, dictation available") << true << true << true;
    }

    void readyMessageSaysWhetherDictationIsSupported()
    {
        QFETCH(bool, bridge);
        QFETCH(bool, available);
        QFETCH(bool, supported);
        Rig rig(bridge);
        rig.available = available;
        if (rig.bridge) rig.bridge->refreshAvailability();
        auto page = rig.attach("shop.test");
        auto session = rig.orchestrator->sessionForSite("shop");
        session->resolveSite();
        rig.orchestrator->routeSidecarMessage(
            QJsonObject{{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.sites.path() + "/shop"}, {"id", "r1"}, {"non_git", true}}}});
        rig.orchestrator->routeSidecarMessage(
            QJsonObject{{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
        Rig::settle();
        const auto ready = page->ofType("session.ready");
        QVERIFY(!ready.isEmpty());
        QCOMPARE(ready.last().value("dictation").toObject(), (QJsonObject{{"supported", supported}}));
        // Availability follows the computer: the next announcement says what holds now.
        if (rig.bridge) {
            rig.available = !available;
            rig.bridge->refreshAvailability();
            session->sendSessionReady();
            Rig::settle();
            QCOMPARE(page->ofType("session.ready").last().value("dictation").toObject().value("supported").toBool(), !available);
        }
    }
};

QTEST_MAIN(DictationStudioTest)
#include "tst_dictation_studio.moc"

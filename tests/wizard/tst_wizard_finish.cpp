// The wizard's finishing touches and its prompt's helpers: the starter-kit marks, the
// celebration burst over a build that has just succeeded, the dictation button's rules,
// and the model list asked for when the composer comes up.

#include "core/UserDefaults.h"
#include "wizard/CelebrationBurst.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/ProjectScaffolder.h"
#include "wizard/PromptDictation.h"
#include "wizard/WizardScreens.h"
#include "wizard/WizardViewModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <numbers>

using namespace zenk;

namespace {

// A dictation the test drives: it records starts and stops and moves only when told.
class FakeDictation : public DictationPort {
public:
    // Tests write these fields directly as well. A direct write tells nobody, so a test that needs
    // the new value noticed sets error first and then calls move().
    State now = State::idle;
    QString heard;
    QString error;
    int starts = 0;
    int stops = 0;
    int* stopsSeen = nullptr;  // counts on after the port is gone

    State state() const override { return now; }
    QString errorMessage() const override { return error; }
    QString transcript() const override { return heard; }
    // Goes no further than preparing: recording has to come from the test through move(). The old
    // transcript is cleared without onTranscriptChanged, so a listener learns of the start from
    // the state alone.
    void start() override
    {
        ++starts;
        heard.clear();
        move(State::preparing);
    }
    void stop() override
    {
        ++stops;
        // The dictation under test owns this port and may destroy it once it has stopped, so the
        // count that has to outlive the port goes to an int in the test.
        if (stopsSeen)
            ++*stopsSeen;
        move(State::idle);
    }
    void move(State state)
    {
        // Stored before the callback runs, so a listener that calls state() from inside it already
        // gets the new value.
        now = state;
        if (onStateChanged)
            onStateChanged();
    }
    // Replaces the whole transcript rather than adding to it: "with a" followed by "with a cart"
    // leaves "with a cart". The state is not looked at, so a test can also deliver words after a
    // stop.
    void hear(const QString& text)
    {
        heard = text;
        if (onTranscriptChanged)
            onTranscriptChanged();
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. There are no members: each test builds its own objects, so none depends
// on what another left behind.
class WizardFinishTest : public QObject {
    Q_OBJECT

private slots:
    // --- starter-kit marks ----------------------------------------------------------------

    void starterKitIcon_data()
    {
        // The column names and types have to match the QFETCH lines of the test that reads them.
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("icon");
        QTest::newRow("no kit") << "none" << "TorvaneIcon";
        QTest::newRow("custom") << "custom" << "CustomKitIcon";
        QTest::newRow("react") << "react" << "ReactIcon";
        QTest::newRow("vue") << "vue" << "VueIcon";
        QTest::newRow("svelte") << "svelte" << "SvelteIcon";
        QTest::newRow("livewire") << "livewire" << "LivewireIcon";
        // An unknown or empty key falls back to the Livewire mark. That differs from "none", which
        // is a key of its own with its own icon.
        QTest::newRow("anything else") << "angular" << "LivewireIcon";
        QTest::newRow("empty") << "" << "LivewireIcon";
    }

    void starterKitIcon()
    {
        QFETCH(QString, kit);
        QFETCH(QString, icon);
        QCOMPARE(WizardScreens::starterKitIcon(kit), icon);
    }

    // Every kit the composer offers has its mark, and the mark ships as a drawing the
    // views can load.
    void everyOfferedKitHasAShippedMark()
    {
        const QString icons = qEnvironmentVariable("ZENK_SOURCE_DIR") + "/resources/icons/";
        // Checked before any file is opened: with the variable unset, the path above would start
        // at the root of the file system and the failure would look like a missing icon.
        QVERIFY2(!qEnvironmentVariableIsEmpty("ZENK_SOURCE_DIR"), "ZENK_SOURCE_DIR is not set");
        WizardViewModel vm;
        for (const QVariant& entry : vm.starterKits()) {
            const QVariantMap kit = entry.toMap();
            const QString icon = kit.value("icon").toString();
            // The list's own icon entry and the lookup by key have to agree, or the same kit would
            // show different marks in different places.
            QCOMPARE(icon, WizardScreens::starterKitIcon(kit.value("key").toString()));
            QFile file(icons + icon + ".svg");
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QXmlStreamReader svg(&file);
            QVERIFY2(svg.readNextStartElement(), qPrintable(file.fileName()));
            QCOMPARE(svg.name().toString(), QString("svg"));
            // Reads to the end because a fault deep in the drawing shows up only when the reader
            // gets there. atEnd() also turns true on a parse error, so the loop ends on a broken
            // file and hasError() below tells the two cases apart.
            while (!svg.atEnd())
                svg.readNext();
            QVERIFY2(!svg.hasError(), qPrintable(file.fileName() + ": " + svg.errorString()));
        }
        vm.setSelectedStarterKit("vue");
        // Without an argument the lookup uses the kit selected in the wizard these screens belong
        // to.
        QCOMPARE(vm.screens()->starterKitIcon(), QString("VueIcon"));
    }

    // --- the celebration ------------------------------------------------------------------

    void aSuccessfulBuildCelebratesOnceAndTheBurstEnds()
    {
        WizardViewModel vm;
        // A finished build opens the new site through this function, so an empty one keeps a
        // browser from starting during the test.
        vm.setUrlOpener([](const QString&) {});
        // Connected before the event, so that the signal for the start of the burst is counted
        // too.
        QSignalSpy bursts(vm.screens(), &WizardScreens::celebrationChanged);
        QCOMPARE(vm.screens()->celebrations(), 0);
        QVERIFY(vm.screens()->celebrationParticles().isEmpty());

        ProjectScaffolder::Options options;
        // The event is handed straight to the wizard, so no installer has to run.
        vm.handleScaffolderEvent(ProjectScaffolder::Event::finished(), "shop", "", "", options);
        QVERIFY(vm.isFinished());
        QCOMPARE(vm.screens()->celebrations(), 1);
        QCOMPARE(vm.screens()->celebrationParticles().size(), CelebrationBurst::particleCount);
        // Told again that it is finished: still the one burst.
        vm.handleScaffolderEvent(ProjectScaffolder::Event::finished(), "shop", "", "", options);
        QCOMPARE(vm.screens()->celebrations(), 1);
        // Once the particles have fallen the list is empty: a view shown now draws none.
        QTRY_VERIFY_WITH_TIMEOUT(vm.screens()->celebrationParticles().isEmpty(), CelebrationBurst::lifetimeMs * 4);
        QCOMPARE(vm.screens()->celebrations(), 1);
        // Two signals for the whole run: the list filling and the list emptying. The repeated
        // finish must not add a third.
        QCOMPARE(bursts.count(), 2);
    }

    // The failure sets the error state and leaves both the count and the particle list as they
    // were in a new wizard.
    void aFailedBuildDoesNotCelebrate()
    {
        WizardViewModel vm;
        ProjectScaffolder::Options options;
        vm.handleScaffolderEvent(ProjectScaffolder::Event::failed(3), "shop", "", "", options);
        QVERIFY(vm.hasError());
        QCOMPARE(vm.screens()->celebrations(), 0);
        QVERIFY(vm.screens()->celebrationParticles().isEmpty());
    }

    // The burst belongs to the moment a build succeeds, not to the state of being done. Screens
    // attached afterwards missed that moment, so they start with a count of 0 although the wizard
    // is finished.
    void screensGivenADoneWizardCelebrateNothing()
    {
        WizardViewModel vm;
        vm.setUrlOpener([](const QString&) {});
        ProjectScaffolder::Options options;
        vm.handleScaffolderEvent(ProjectScaffolder::Event::finished(), "shop", "", "", options);
        // Declared after the wizard and so destroyed before it, which keeps the pointer given to
        // setWizard() valid for as long as the screens exist.
        WizardScreens screens;
        screens.setWizard(&vm);
        QCOMPARE(screens.celebrations(), 0);
        QVERIFY(screens.celebrationParticles().isEmpty());
    }

    void theBurstStaysInsideItsFan()
    {
        // The argument is the seed. A fixed one makes the checks below repeatable although the
        // particles are scattered.
        const QList<CelebrationBurst::Particle> burst = CelebrationBurst::particles(7);
        QCOMPARE(burst.size(), 100);
        QSet<QString> colors, shapes;
        for (const CelebrationBurst::Particle& p : burst) {
            // Upwards, inside 60°..120° from the rightward horizontal, within the radius.
            const double degrees = std::atan2(-p.burst.y(), p.burst.x()) * 180.0 / std::numbers::pi;
            // Screen y grows downwards, so y was negated to make upwards positive: a burst of (0,
            // -300) gives atan2(300, 0), which is 90 degrees. The small margin allows for rounding
            // at the edges of the fan.
            QVERIFY2(degrees >= 60 - 1e-9 && degrees <= 120 + 1e-9, qPrintable(QString::number(degrees)));
            QVERIFY(std::hypot(p.burst.x(), p.burst.y()) <= 300 + 1e-9);
            QCOMPARE(p.fall, 600.0);
            QVERIFY(CelebrationBurst::palette().contains(p.color));
            QVERIFY(CelebrationBurst::shapes().contains(p.shape));
            colors.insert(p.color);
            shapes.insert(p.shape);
        }
        // The colours need only vary, but each shape has to turn up among the 100 particles. Both
        // results hang on seed 7, so a change in how the generator draws its numbers can alter
        // them.
        QVERIFY(colors.size() > 3);
        QCOMPARE(shapes.size(), CelebrationBurst::shapes().size());
        // The same seed is the same burst; another seed another one.
        const QList<CelebrationBurst::Particle> again = CelebrationBurst::particles(7);
        const QList<CelebrationBurst::Particle> other = CelebrationBurst::particles(8);
        QCOMPARE(again.first().burst, burst.first().burst);
        QVERIFY(other.first().burst != burst.first().burst);
        // forView() turns each particle into a map of named values, the form in which QML reads
        // them; x has to be the horizontal part of the burst unchanged.
        const QVariantMap first = CelebrationBurst::forView(burst).first().toMap();
        QCOMPARE(first.value("x").toDouble(), burst.first().burst.x());
        QCOMPARE(first.value("size").toDouble(), 10.0);
    }

    // --- dictation ------------------------------------------------------------------------

    void dictatedPrompt_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("after a letter: one space") << "make a shop" << "with a cart" << "make a shop with a cart";
        QTest::newRow("after a space: none added") << "make a shop " << "with a cart" << "make a shop with a cart";
        // A line feed counts as a separator just as a space does, so words dictated on a new line
        // do not begin with a stray space.
        QTest::newRow("after a line feed: none added") << "make a shop\n" << "with a cart" << "make a shop\nwith a cart";
        QTest::newRow("empty prompt: the transcript alone") << "" << "with a cart" << "with a cart";
        QTest::newRow("empty transcript: the prompt unchanged") << "make a shop" << "" << "make a shop";
    }

    void dictatedPrompt()
    {
        QFETCH(QString, base);
        QFETCH(QString, transcript);
        QFETCH(QString, prompt);
        QCOMPARE(PromptDictation::dictatedPrompt(base, transcript), prompt);
    }

    void dictationWritesThePromptWhileItRuns()
    {
        // A plain look at the port, which the dictation owns. It is filled in when the factory
        // runs and holds good only while the dictation keeps that port.
        FakeDictation* port = nullptr;
        WizardViewModel vm;
        PromptDictation* dictation = vm.dictation();
        QVERIFY(!dictation->available());
        dictation->toggle();  // nothing to dictate with: nothing happens
        QCOMPARE(dictation->state(), QString("idle"));

        // The factory hands over ownership by returning the unique_ptr, after noting the raw
        // pointer for the test. Having a factory is enough for available() to be true.
        dictation->setFactory([&port] {
            auto made = std::make_unique<FakeDictation>();
            port = made.get();
            return made;
        });
        QVERIFY(dictation->available());
        // The text present at the click becomes the base to which the transcript is joined: "make
        // a shop" and "with a" give "make a shop with a".
        vm.setPrompt("make a shop");
        dictation->toggle();
        QVERIFY(port);
        QCOMPARE(port->starts, 1);
        QCOMPARE(dictation->state(), QString("preparing"));
        port->move(DictationPort::State::recording);
        port->hear("with a");
        QCOMPARE(vm.prompt(), QString("make a shop with a"));
        // Refined words replace the guess; typing meanwhile is overwritten.
        vm.setPrompt("make a shop typed");
        // The new transcript is joined to the base kept from the click, not to the prompt as it
        // stands, so "typed" disappears instead of ending up in the middle.
        port->hear("with a cart");
        QCOMPARE(vm.prompt(), QString("make a shop with a cart"));

        dictation->toggle();
        QCOMPARE(port->stops, 1);
        QCOMPARE(dictation->state(), QString("idle"));
        // Words that arrive after the stop are dropped; otherwise they would overwrite a prompt
        // the user has gone back to editing.
        port->hear("late words");
        QCOMPARE(vm.prompt(), QString("make a shop with a cart"));

        // A failure shows its message; a click starts again from the prompt as it is now.
        dictation->toggle();
        // Set before the move, because the move is what makes the dictation look at the port
        // again.
        port->error = "No microphone is connected.";
        port->move(DictationPort::State::error);
        QCOMPARE(dictation->helpText(), port->error);
        vm.setPrompt("a blog");
        dictation->toggle();
        // The three starts are the first click, the one after the stop and this one after the
        // error. They add up on one fake, so stopping and failing both keep the port for reuse.
        QCOMPARE(port->starts, 3);
        // An empty transcript yields the base alone, which shows that the base is now "a blog" and
        // that nothing of the earlier run is left in it.
        port->hear("");
        QCOMPARE(vm.prompt(), QString("a blog"));
        port->hear("with comments");
        QCOMPARE(vm.prompt(), QString("a blog with comments"));

        dictation->toggle();
        QCOMPARE(dictation->state(), QString("idle"));

        // A click while it prepares stops the start and keeps the prompt.
        dictation->toggle();
        QCOMPARE(dictation->state(), QString("preparing"));
        dictation->toggle();
        QCOMPARE(dictation->state(), QString("idle"));
        // The click during preparing counted as a stop, so the starts stay at 4 instead of
        // reaching 5.
        QCOMPARE(port->starts, 4);
        QCOMPARE(vm.prompt(), QString("a blog with comments"));
    }

    void theButtonFollowsTheState_data()
    {
        // The state travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<QString>("help");
        QTest::newRow("idle") << int(DictationPort::State::idle) << "mic.fill" << "secondary" << "Dictate your prompt";
        QTest::newRow("preparing") << int(DictationPort::State::preparing) << "" << "secondary"
                                   << QString("Preparing dictation") + QChar(0x2026);
        QTest::newRow("recording") << int(DictationPort::State::recording) << "stop.fill" << "red" << "Stop dictation";
        // This help text is the port's own message, so it has to equal the error that the test
        // sets on the fake.
        QTest::newRow("error") << int(DictationPort::State::error) << "mic.fill" << "orange" << "Microphone access denied";
    }

    void theButtonFollowsTheState()
    {
        QFETCH(int, state);
        QFETCH(QString, symbol);
        QFETCH(QString, tint);
        QFETCH(QString, help);
        FakeDictation* port = nullptr;
        QString prompt;
        // Built without a wizard: the first argument makes the port, and the two functions after
        // it read and write the prompt. The captured locals are declared earlier and so outlive
        // the dictation.
        PromptDictation dictation(
            [&port] {
                auto made = std::make_unique<FakeDictation>();
                port = made.get();
                return made;
            },
            {[&prompt] { return prompt; }, [&prompt](const QString& text) { prompt = text; }});
        QSignalSpy changes(&dictation, &PromptDictation::changed);
        // The click creates the port and brings it to preparing; the move below then takes it to
        // the state of the row.
        dictation.toggle();
        port->error = "Microphone access denied";
        port->move(DictationPort::State(state));
        // At least one signal for the click and one for the move. The number is a lower bound, so
        // extra notifications do no harm.
        QVERIFY(changes.count() >= 2);
        QCOMPARE(dictation.symbol(), symbol);
        QCOMPARE(dictation.tint(), tint);
        QCOMPARE(dictation.helpText(), help);
    }

    void releasingTheButtonStopsItsDictation()
    {
        FakeDictation* port = nullptr;
        int made = 0;
        int stops = 0;
        QString prompt = "a shop";
        PromptDictation dictation(
            [&] {
                ++made;
                auto fake = std::make_unique<FakeDictation>();
                fake->stopsSeen = &stops;
                port = fake.get();
                return fake;
            },
            {[&prompt] { return prompt; }, [&prompt](const QString& text) { prompt = text; }});
        dictation.toggle();
        port->move(DictationPort::State::recording);
        dictation.release();
        // Read from the test's own int, since the port may be gone after release().
        QCOMPARE(stops, 1);
        QCOMPARE(dictation.state(), QString("idle"));
        // Released while idle: nothing to stop. The next click makes a fresh dictation.
        dictation.release();
        QCOMPARE(stops, 1);
        dictation.toggle();
        // release() gives the port up, unlike a stop by click, so the next click calls the factory
        // a second time. A raw pointer taken before the release must not be used after it.
        QCOMPARE(made, 2);
        QCOMPARE(dictation.state(), QString("preparing"));
    }

    // --- the model list -------------------------------------------------------------------

    void theComposerAsksForModelsOnlyWithTheStudioOn()
    {
        // Removes the stored setting first, so that a value left by an earlier run cannot reach
        // this test.
        UserDefaults::remove("ai_free_models");
        ModelPickerStore store;
        QList<QJsonObject> sent;
        // Records each message and returns true, so the request can be checked without a
        // connection.
        store.setSender([&sent](const QJsonObject& message) {
            sent << message;
            return true;
        });
        WizardViewModel vm;
        bool studio = false;
        // The switch is a function that reads the local flag, so changing the flag later turns the
        // studio on without setting the switch again.
        vm.screens()->setStudioSwitch([&studio] { return studio; });
        vm.screens()->setStore(&store);
        vm.screens()->requestModels();
        QVERIFY(sent.isEmpty());

        studio = true;
        vm.screens()->requestModels();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().value("type").toString(), QString("opencode.providers.list"));
        // The id ties the answer to its request; the reply below sends the same one back.
        QVERIFY(!sent.first().value("requestId").toString().isEmpty());
        // One request while it is pending.
        vm.screens()->requestModels();
        QCOMPARE(sent.size(), 1);
        // Its answer fills the picker.
        store.handle(QJsonObject{{"type", "opencode.providers"},
                                 {"requestId", sent.first().value("requestId")},
                                 {"connected", QJsonArray{"anthropic"}},
                                 {"all", QJsonArray{QJsonObject{{"id", "anthropic"},
                                                                {"name", "Anthropic"},
                                                                {"models", QJsonObject{{"sonnet", QJsonObject{{"name", "Sonnet"}}}}}}}}});
        QVERIFY(vm.screens()->modelsAvailable());
        // Nothing was chosen by hand, so the model that arrived is selected. Its identifier is put
        // together from the provider's id and the model's key, "anthropic" and "sonnet", and not
        // from their display names.
        QCOMPARE(vm.selectedModel(), QString("opencode:anthropic/sonnet"));
    }
};

// Runs with a core application and no window system; its event loop is still there for the timed
// wait in the celebration test.
QTEST_GUILESS_MAIN(WizardFinishTest)
#include "tst_wizard_finish.moc"

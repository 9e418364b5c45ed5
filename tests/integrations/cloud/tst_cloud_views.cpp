// The deploy popover's view models (account cards, run header, stage row, prompt form
// answers) and, offscreen, the popover and the question form themselves: each phase's
// texts are shown and no QML warning is raised.
#include "api/PromptBridge.h"
#include "core/Shell.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudDeployPopoverModel.h"
#include "integrations/cloud/CloudPromptHostModel.h"
#include "tests/support/QmlViewChecks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The modules are linked in statically, so their plugins have to be named here for "import
// Zenk.Cloud" and what it uses to be found. The macro takes the module's name with underscores for
// dots.
Q_IMPORT_QML_PLUGIN(Zenk_CloudPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)

using namespace zenk;
using namespace zenk::cloud;
using Phase = CloudDeployController::Phase;

namespace {

// Builds a request from a JSON fixture. A fixture that is refused is a mistake in the test itself,
// so it ends the whole program with the text of the fixture instead of failing one row.
CloudPromptRequest request(const QByteArray& json)
{
    auto r = CloudPromptRequest::fromPayload(QJsonDocument::fromJson(json).object());
    if (!r) qFatal("bad request fixture %s", json.constData());
    return *r;
}

// Accounts kept in a plain list instead of on disk. The list is public so that a test can fill it
// without a change signal.
class MemoryAccounts : public CloudAccounts {
public:
    QList<CloudAccount> list;
    QList<CloudAccount> accounts() const override { return list; }
    // Adds the account before the signal goes out, so a listener that calls accounts() at once
    // already sees it. An account with the same id is not looked for.
    bool save(const CloudAccount& a) override
    {
        list.append(a);
        emit changed();
        return true;
    }
    bool remove(const QString&) override { return false; }
};

// Starts no process, so a run never prints or ends by itself. The tests move it along with
// appendOutput, finish and stop, which keeps each state still while it is checked.
class IdleShell : public Shell {
public:
    void run(const QStringList&, const QString&, const Environment&) override {}
};

struct Rig {
    MemoryAccounts accounts;
    // The callback of the latest link lookup, kept so that a test can decide when and how it is
    // answered. It is empty until the controller asks, and calling it then would throw.
    std::function<void(bool, std::optional<QString>)> lookup;
    std::unique_ptr<CloudDeployController> controller;
    QList<QUrl> opened;
    std::unique_ptr<CloudDeployPopoverModel> model;

    explicit Rig(bool connected)
    {
        // Put straight into the list before the controller exists, so the controller finds the
        // account when it is made.
        if (connected) accounts.list.append({"a", "A", "", "", "tok", "", std::nullopt, "", "Org"});
        CloudDeployServices s;
        s.accounts = &accounts;
        s.runnerCommand = [](const QString&, QString*) { return CloudRunnerCommand{{"php"}, {}}; };
        // Nothing is answered here; the callback is only stored, which leaves the lookup open
        // until the test calls it.
        s.lookUpLink = [this](const QString&, std::function<void(bool, std::optional<QString>)> done) { lookup = done; };
        s.makeShell = [] { return std::make_unique<IdleShell>(); };
        // The cache is shared by all controllers, and every rig uses the same site. Without this,
        // the link found in one row could show up in the next.
        CloudDeployController::clearLinkCache();
        controller = std::make_unique<CloudDeployController>("shop", "/sites/shop", s);
        // Addresses the model wants opened are collected, so no browser starts during the test.
        model = std::make_unique<CloudDeployPopoverModel>(controller.get(), [this](const QUrl& u) { opened << u; });
    }
};

} // namespace

class TestCloudViews : public QObject {
    Q_OBJECT
    QQmlEngine* m_engine = nullptr;
    // Warnings sent by the engine's signal. Those that go through the message handler are kept by
    // the test support, and noWarnings reads both.
    QList<QQmlError> m_warnings;

    // Both lists are emptied before the check, so that a warning is reported once and does not
    // fail the next call too. A failure here leaves only this helper; the calling test is marked
    // as failed but runs on.
    void noWarnings()
    {
        QStringList texts;
        for (const QQmlError& e : m_warnings) texts << e.toString();
        texts << test::qmlWarnings();
        m_warnings.clear();
        test::qmlWarnings().clear();
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join('\n')));
    }

    // Loads a QML text whose root is a window with a required "model" property, and shows it. The
    // result is null if the text doesn't load or its root is no window, so callers check it first.
    // The caller owns the window and must let go of it before the model.
    std::unique_ptr<QQuickWindow> show(const QByteArray& qml, QObject* model)
    {
        QQmlComponent component(m_engine);
        component.setData(qml, QUrl("qrc:/test/Host.qml"));
        // A required property has to be set while the object is being made; setting it afterwards
        // would be too late and creation would fail.
        QObject* object = component.createWithInitialProperties({{"model", QVariant::fromValue(model)}});
        if (!object) qWarning() << component.errorString();
        auto window = std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(object));
        if (window) {
            window->show();
            // Waits until the window is really on screen, so that later lookups find items in a
            // window that is up.
            QTest::qWaitForWindowExposed(window.get());
        }
        return window;
    }

    // Gives a marker for an item that is absent or not visible, so that a hidden item can't be
    // mistaken for one with an empty text.
    static QString textOf(QQuickWindow* w, const QString& name)
    {
        QQuickItem* item = test::findVisibleItem(w->contentItem(), name);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }

private slots:
    void initTestCase()
    {
        // Installed before the engine exists, so that warnings from its first moment on are
        // collected.
        qInstallMessageHandler(test::collectQmlWarnings);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath("qrc:/");
        // Engine warnings already arrive by the signal below. Printing them as well would send
        // them through the message handler and list them twice.
        m_engine->setOutputWarningsToStandardError(false);
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings << w; });
    }

    // Options: "Create new project" (new), alpha (a), beta (b).
    void selectPreselection_data()
    {
        QTest::addColumn<QByteArray>("defaultJson");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("index");
        const QStringList three{"Create new project", "alpha", "beta"};
        // The first option would create something new, so an existing project is preselected
        // instead: index 1, alpha.
        QTest::newRow("no default") << QByteArray() << three << 1;
        // Even a default that names the create option does not select it while there is an
        // ordinary option.
        QTest::newRow("default on create") << QByteArray(R"("new")") << three << 1;
        QTest::newRow("default on beta") << QByteArray(R"("b")") << three << 2;
        // When every label begins with "create new", in whatever case, there is nothing better to
        // offer and the first is taken.
        QTest::newRow("all create new") << QByteArray() << QStringList{"Create New app", "create new db"} << 0;
        // With only create options left, the default counts again: "a" is the value of the second
        // one.
        QTest::newRow("all create new, default second") << QByteArray(R"("a")") << QStringList{"Create New app", "create new db"} << 1;
        // A default that matches no value is ignored, and the first option is taken.
        QTest::newRow("plain, default missing") << QByteArray(R"("zz")") << QStringList{"x", "y"} << 0;
    }
    void selectPreselection()
    {
        QFETCH(QByteArray, defaultJson);
        QFETCH(QStringList, labels);
        QFETCH(int, index);
        // Values belong to labels by position, so a row may have three labels at most.
        const QStringList values{"new", "a", "b"};
        QJsonArray options;
        for (int i = 0; i < labels.size(); ++i) options.append(QJsonObject{{"value", values.at(i)}, {"label", labels.at(i)}});
        QJsonObject payload{{"requestId", "r"}, {"promptType", "select"}, {"options", options}};
        // QJsonDocument reads only an object or an array at the top level, so the bare value is
        // wrapped in an array and taken out again. Without a default the key is left out
        // altogether, which is not the same as an empty value.
        if (!defaultJson.isEmpty()) payload.insert("default", QJsonDocument::fromJson("[" + defaultJson + "]").array().first());
        CloudPromptHostModel m;
        m.setRequest(CloudPromptRequest::fromPayload(payload));
        QCOMPARE(m.selectedIndex(), index);
        // The answer is the value of the option and not its label: for index 2 it is "b".
        QCOMPARE(m.answer(), std::optional<QJsonValue>(values.at(index)));
    }

    // Each row: the question, what the user does, and the answer ("-" for none).
    void answers_data()
    {
        QTest::addColumn<QByteArray>("question");
        QTest::addColumn<QStringList>("actions");   // text:<t>, bool:<0|1>, check:<i>, suggest:<i>, index:<i>
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("number") << QByteArray(R"({"promptType":"number"})") << QStringList{"text:42"} << QByteArray("42");
        QTest::newRow("number fraction") << QByteArray(R"({"promptType":"number"})") << QStringList{"text:2.5"} << QByteArray("2.5");
        QTest::newRow("number empty") << QByteArray(R"({"promptType":"number"})") << QStringList{"text:"} << QByteArray("-");
        QTest::newRow("number inner blank") << QByteArray(R"({"promptType":"number"})") << QStringList{"text:4 2"} << QByteArray("-");
        // Blanks are not trimmed from a number; " 42" gives no answer, just like "4 2".
        QTest::newRow("number leading blank") << QByteArray(R"({"promptType":"number"})") << QStringList{"text: 42"} << QByteArray("-");
        QTest::newRow("number trailing blank") << QByteArray(R"({"promptType":"number"})") << QStringList{"text:42 "} << QByteArray("-");
        QTest::newRow("number junk") << QByteArray(R"({"promptType":"number"})") << QStringList{"text:abc"} << QByteArray("-");
        QTest::newRow("number default") << QByteArray(R"({"promptType":"number","default":7})") << QStringList{} << QByteArray("7");
        QTest::newRow("text default") << QByteArray(R"({"promptType":"text","default":"shop"})") << QStringList{} << QByteArray(R"("shop")");
        // An empty password is still an answer, whereas an empty number is none.
        QTest::newRow("password empty") << QByteArray(R"({"promptType":"password"})") << QStringList{} << QByteArray(R"("")");
        // The default "no" is a string and not a boolean, so it counts as absent, and a confirm
        // question without a default starts at true.
        QTest::newRow("confirm absent default") << QByteArray(R"({"promptType":"confirm","default":"no"})") << QStringList{} << QByteArray("true");
        QTest::newRow("confirm false default") << QByteArray(R"({"promptType":"confirm","default":false})") << QStringList{} << QByteArray("false");
        QTest::newRow("confirm no") << QByteArray(R"({"promptType":"confirm"})") << QStringList{"bool:0"} << QByteArray("false");
        // With nothing to choose from, the typed text becomes the answer.
        QTest::newRow("select no options") << QByteArray(R"({"promptType":"select"})") << QStringList{"text:typed"} << QByteArray(R"("typed")");
        // An index past the end gives no answer; it is not pulled back to the last option.
        QTest::newRow("select out of range") << QByteArray(R"({"promptType":"select","options":[{"value":1}]})") << QStringList{"index:3"} << QByteArray("-");
        // The answer follows the order of the options and not the order of the clicks: checking 2
        // and then 0 gives v1 before v3.
        QTest::newRow("multiselect order") << QByteArray(R"({"promptType":"multiselect","options":[{"value":"v1"},{"value":"v2"},{"value":"v3"}]})")
                                           << QStringList{"check:2", "check:0"} << QByteArray(R"(["v1","v3"])");
        // Defaults are matched as JSON values and keep their type, so the number 3 comes back as a
        // number beside the string "v2".
        QTest::newRow("multiselect default") << QByteArray(R"({"promptType":"multiselect","default":["v2",3],"options":[{"value":"v1"},{"value":"v2"},{"value":3}]})")
                                             << QStringList{} << QByteArray(R"(["v2",3])");
        // Nothing checked is an answer of its own, an empty list, and not a missing one.
        QTest::newRow("multiselect none") << QByteArray(R"({"promptType":"multiselect","options":[{"value":"v1"}]})") << QStringList{} << QByteArray("[]");
        // An untouched suggestion question answers with its first option when there is no default.
        QTest::newRow("suggest untouched") << QByteArray(R"({"promptType":"suggest","options":[{"value":"s1"},{"value":"s2"}]})") << QStringList{} << QByteArray(R"("s1")");
        QTest::newRow("suggest chosen") << QByteArray(R"({"promptType":"suggest","options":[{"value":"s1"},{"value":"s2"}]})") << QStringList{"suggest:1"} << QByteArray(R"("s2")");
        // The text typed last replaces the choice made in the menu.
        QTest::newRow("typed beats menu") << QByteArray(R"({"promptType":"suggest","options":[{"value":"s1"},{"value":"s2"}]})") << QStringList{"suggest:1", "text:mine"} << QByteArray(R"("mine")");
        // An empty text does not count as typed, so the default still holds.
        QTest::newRow("suggest default") << QByteArray(R"({"promptType":"suggest","default":"s2","options":[{"value":"s1"},{"value":"s2"}]})") << QStringList{"text:"} << QByteArray(R"("s2")");
        QTest::newRow("pause") << QByteArray(R"({"promptType":"pause"})") << QStringList{} << QByteArray("true");
    }
    // Plays the actions of a row on a fresh model, then confirms and compares what the signal
    // carries.
    void answers()
    {
        QFETCH(QByteArray, question);
        QFETCH(QStringList, actions);
        QFETCH(QByteArray, answer);
        QJsonObject payload = QJsonDocument::fromJson(question).object();
        payload.insert("requestId", "r");
        CloudPromptHostModel m;
        m.setRequest(request(QJsonDocument(payload).toJson()));
        for (const QString& a : actions) {
            // Takes everything after the first colon, with its blanks; the rows about blanks in
            // numbers depend on that.
            const QString arg = a.section(':', 1);
            if (a.startsWith("text:")) m.setTextValue(arg);
            else if (a.startsWith("bool:")) m.setBoolValue(arg == "1");
            else if (a.startsWith("check:")) m.setChecked(arg.toInt(), true);
            else if (a.startsWith("suggest:")) m.chooseSuggestion(arg.toInt());
            else if (a.startsWith("index:")) m.setSelectedIndex(arg.toInt());
        }
        // The check boxes' flags follow the checked options, one per option.
        const QList<bool> flags = m.checkedFlags();
        QCOMPARE(flags.size(), m.optionLabels().size());
        for (int i = 0; i < flags.size(); ++i)
            QCOMPARE(flags[i], m.checkedIndexes().contains(i));
        // The spy has to be in place before confirm(), because the signal is sent during that
        // call.
        QSignalSpy submitted(&m, &CloudPromptHostModel::submitted);
        m.confirm();
        QCOMPARE(submitted.size(), 1);
        const QJsonValue got = submitted.first().first().value<QJsonValue>();
        // A question without an answer still sends the signal once, with an undefined value, which
        // differs from JSON null and from an empty string.
        if (answer == "-") {
            QVERIFY(got.isUndefined());
        } else {
            const QJsonValue want = QJsonDocument::fromJson("[" + answer + "]").array().first();
            QCOMPARE(got, want);
        }
    }

    // One model is reused for all four questions, so texts and values left over from an earlier
    // question would show up here.
    void hostTexts()
    {
        CloudPromptHostModel m;
        m.setRequest(request(R"({"requestId":"1","promptType":"confirm"})"));
        QCOMPARE(m.yesText(), QStringLiteral("Yes"));
        QCOMPARE(m.noText(), QStringLiteral("No"));
        QCOMPARE(m.confirmText(), QStringLiteral("Confirm"));
        m.setRequest(request(R"({"requestId":"2","promptType":"pause"})"));
        // A pause asks for nothing, so there is no input control, and the button says Continue
        // instead of Confirm.
        QCOMPARE(m.control(), QStringLiteral("none"));
        QCOMPARE(m.confirmText(), QStringLiteral("Continue"));
        // A new question starts from fresh values.
        m.setRequest(request(R"({"requestId":"3","promptType":"text"})"));
        m.setTextValue("typed");
        m.setRequest(request(R"({"requestId":"4","promptType":"text"})"));
        QCOMPARE(m.textValue(), QString());
    }

    // (connected, linked, address, phase) -> title, primary, secondary
    void cards_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        QTest::newRow("not connected") << false << false << "" << false << "Connect your Torvane Cloud account" << "Connect Torvane Cloud" << "I've connected — refresh";
        // A connection in progress changes only the main button; title and refresh button stay, so
        // the user can still refresh by hand.
        QTest::newRow("connecting") << false << false << "" << true << "Connect your Torvane Cloud account" << "Waiting for browser…" << "I've connected — refresh";
        QTest::newRow("not linked") << true << false << "" << false << "Ship this site to Torvane Cloud" << "Ship to Torvane Cloud" << "";
        // A known address is enough for the deployed card even without a link, and visiting then
        // comes before deploying again.
        QTest::newRow("address, not linked") << true << false << "https://x.example" << false << "Deployed to Torvane Cloud" << "Visit site" << "Deploy again";
        // Linked but without an address there is nothing to visit, so deploying is the only
        // button.
        QTest::newRow("linked, no address") << true << true << "" << false << "Deployed to Torvane Cloud" << "Deploy" << "";
    }
    void cards()
    {
        QFETCH(bool, connected);
        QFETCH(bool, linked);
        QFETCH(QString, url);
        QFETCH(bool, connecting);
        QFETCH(QString, title);
        QFETCH(QString, primary);
        QFETCH(QString, secondary);
        Rig rig(connected);
        if (connected) {
            // This call makes the controller ask for the link, which fills in rig.lookup; the next
            // line answers it and can't come first.
            rig.controller->refreshLinkStatus(true);
            // An empty address in the row stands for no address at all, so it is passed on as
            // nullopt.
            rig.lookup(linked, url.isEmpty() ? std::nullopt : std::optional(url));
        }
        if (connecting) rig.controller->connectAccount();
        QCOMPARE(rig.model->cardTitle(), title);
        QCOMPARE(rig.model->primaryText(), primary);
        QCOMPARE(rig.model->secondaryText(), secondary);
        QVERIFY(!rig.model->runView());
        QCOMPARE(rig.model->width(), 360);
    }

    // Follows one run that is stopped in the middle and one that ends well, and checks what the
    // stage row and the texts show in each.
    void runStages()
    {
        Rig rig(true);
        rig.controller->ship();
        // This line moves the run to stage 1: the stage before it is checked off, the current one
        // pulses and the one after it is still open. Its time, 0:03, becomes the caption.
        rig.controller->appendOutput("⠙ 0:03 Build running\n");
        auto icons = [&] {
            QStringList l;
            for (const QVariant& v : rig.model->stages()) l << v.toMap().value("icon").toString();
            return l;
        };
        QCOMPARE(icons(), (QStringList{"check", "pulse", "circle"}));
        QCOMPARE(rig.model->headerText(), QStringLiteral("Shipping to Torvane Cloud…"));
        QCOMPARE(rig.model->summaryTitle(), QStringLiteral("Deploying shop"));
        QCOMPARE(rig.model->summaryCaption(), QStringLiteral("0:03"));
        QVERIFY(rig.model->showStop());
        // No process is there to report an end, so stop() has to end the run itself, with exit
        // code -1. The cross lands on the stage that was running, and the stage already passed
        // keeps its check mark.
        rig.model->stop();
        QCOMPARE(icons(), (QStringList{"check", "cross", "circle"}));
        QCOMPARE(rig.model->headerText(), QStringLiteral("Deploy ended (exit -1)"));
        QCOMPARE(rig.model->summaryCaption(), QStringLiteral("The full CLI output has the details."));
        QVERIFY(rig.model->showBack());
        QVERIFY(!rig.model->showVisit());

        Rig done(true);
        done.controller->ship();
        // An exit code of 0 checks off all the stages, though no output ever moved the run past
        // its start.
        done.controller->finish(0, std::nullopt);
        QStringList all;
        for (const QVariant& v : done.model->stages()) all << v.toMap().value("icon").toString();
        QCOMPARE(all, (QStringList{"check", "check", "check"}));
        QCOMPARE(done.model->headerText(), QStringLiteral("Deploy finished"));
        QSignalSpy closed(done.model.get(), &CloudDeployPopoverModel::closeRequested);
        // Leaving a finished run does two things: it asks for the popover to close, once, and
        // takes the controller back to idle.
        done.model->back();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(done.controller->phase(), Phase::idle);
    }

    // The choice to show the output outlives the model, so the order matters here: the first check
    // needs it off, and the last toggle turns it off again for the tests that follow.
    void outputToggleSizes()
    {
        Rig rig(true);
        QVERIFY(!rig.model->showRawOutput());
        rig.model->toggleOutput();
        QCOMPARE(rig.model->width(), 360);   // the account view keeps its size
        rig.controller->ship();
        // The wide size needs both a run and the output being shown; the choice made before the
        // run takes effect as soon as it starts.
        QCOMPARE(rig.model->width(), 560);
        QCOMPARE(rig.model->height(), 500);
        // A placeholder stands in for the output until the first text arrives.
        QCOMPARE(rig.model->outputText(), QStringLiteral("Starting deploy…"));
        Rig again(true);   // the choice is remembered
        QVERIFY(again.model->showRawOutput());
        again.model->toggleOutput();
        QCOMPARE(again.model->footerText(), QStringLiteral("Show output"));
    }

    // Takes one popover window from the connect card through a run with questions to its failed
    // end. The window is made after the rig and so is destroyed first, while the model it shows
    // still exists.
    void popoverOffscreen()
    {
        Rig rig(false);
        const QByteArray qml = R"(
            import QtQuick
            import Zenk.Cloud
            Window {
                id: host
                required property CloudDeployPopoverModel model
                width: 560; height: 500
                CloudDeployPopover { model: host.model; anchors.fill: parent }
            })";
        auto window = show(qml, rig.model.get());
        QVERIFY(window);
        QCOMPARE(textOf(window.get(), "cardTitle"), QStringLiteral("Connect your Torvane Cloud account"));
        QCOMPARE(textOf(window.get(), "cardPrimary"), QStringLiteral("Connect Torvane Cloud"));

        // Unlike the rig's own account, this one is added by save(), so the change signal tells
        // the open popover about it.
        rig.accounts.save({"a", "A", "", "", "tok", "", std::nullopt, "", "Org"});
        rig.controller->ship();
        // The texts follow the model through bindings and may need the event loop to run, so the
        // check is repeated until it holds or its time is up.
        QTRY_COMPARE(textOf(window.get(), "headerText"), QStringLiteral("Shipping to Torvane Cloud…"));
        QCOMPARE(textOf(window.get(), "summaryTitle"), QStringLiteral("Deploying shop"));
        QCOMPARE(textOf(window.get(), "stopButton"), QStringLiteral("Stop"));

        // A question of each kind shows its control.
        const QString token = *rig.controller->sessionToken();
        for (const QByteArray& kind : {"text", "select", "multiselect", "confirm", "suggest", "textarea", "pause"}) {
            // The questions go in through the shared bridge under the token of the run and are not
            // set on the model, so the way from the bridge to the form is tested too.
            auto handlers = PromptBridge::shared().nativeHandlers(token);
            QVERIFY(handlers->onPrompt(QJsonDocument::fromJson(
                R"({"requestId":")" + kind + R"(","promptType":")" + kind
                + R"(","label":"Pick one","hint":"Hint text","options":[{"value":"a","label":"Alpha"}]})").object()));
            // All the questions have the same label and hint, so only the id shows that the new
            // one has replaced the one before. Without this wait the next checks could pass on the
            // old question.
            QTRY_COMPARE(rig.model->prompt()->requestId(), QString::fromLatin1(kind));
            QTRY_COMPARE(textOf(window.get(), "promptLabel"), QStringLiteral("Pick one"));
            QTRY_COMPARE(textOf(window.get(), "promptConfirm"), kind == "pause" ? QStringLiteral("Continue") : QStringLiteral("Confirm"));
            QCOMPARE(textOf(window.get(), "promptHint"), QStringLiteral("Hint text"));
            // Checked inside the loop, so that a warning is reported with the kind of question
            // that raised it.
            noWarnings();
        }
        rig.model->toggleOutput();
        rig.controller->appendOutput("line one\n");
        QTRY_COMPARE(textOf(window.get(), "outputText"), QStringLiteral("line one\n"));
        QTRY_COMPARE(textOf(window.get(), "outputToggle"), QStringLiteral("▾ Hide output"));
        // Puts the remembered choice back to hidden, as it was before.
        rig.model->toggleOutput();

        // Sends the button's signal by name, so no mouse position is needed. The question still
        // open is the last of the loop, the pause; cancelling it ends the whole run with -1, as
        // stop() does.
        QMetaObject::invokeMethod(test::findVisibleItem(window->contentItem(), "promptCancel"), "clicked");
        QTRY_COMPARE(textOf(window.get(), "headerText"), QStringLiteral("Deploy ended (exit -1)"));
        QCOMPARE(textOf(window.get(), "summaryTitle"), QStringLiteral("Deployment failed"));
        // The form must go away together with the run, or the user could answer a question that
        // nobody is waiting for.
        QCOMPARE(textOf(window.get(), "promptLabel"), QStringLiteral("<hidden>"));
        QCOMPARE(textOf(window.get(), "backButton"), QStringLiteral("Back"));
        noWarnings();
    }
};

// Windows need a GUI application object, which the guiless main does not create.
QTEST_MAIN(TestCloudViews)
#include "tst_cloud_views.moc"

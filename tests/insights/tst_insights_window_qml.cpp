// The Insights window and settings pane load offscreen without a QML warning and show
// what their models say.
#include "FakeDumpsWindowEnvironment.h"
#include "capture/insights/qml/DumpsWindowModel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Builds the window and the settings pane from inline QML over a fake environment, without a
// server or a web page. A test changes the fake's fields and emits its signals, then reads the
// texts the QML shows. In the other direction it emits QML signals such as clicked and checks what
// reached the models and the fake's list of calls. QML warnings are gathered during each test and
// checked last, so one raised at any step fails it.
Q_IMPORT_QML_PLUGIN(Zenk_InsightsPlugin)

using namespace zenk;
using namespace zenk::test;

namespace {

// Items a Repeater made are visual children only: look through the item tree.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // Accepting null lets a failed lookup be passed straight in; the caller's own check then
    // reports it.
    if (!root) return nullptr;
    // Depth first and including the root itself: the first match wins, so a name used twice yields
    // the earlier item.
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

} // namespace

class TestInsightsWindowQml : public QObject {
    Q_OBJECT

    std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& qml, const QVariantMap& properties)
    {
        // The component may die on return because the created object doesn't need it. The engine
        // must outlive the object, so callers declare the engine first.
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        // A null object alone would only fail the caller's check; the component's error string
        // says which import, type or property was at fault.
        if (!object) qWarning() << component.errorString();
        return object;
    }

private slots:
    void windowShowsTheEmptyStatesAndThePicker()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });
        FakeDumpsWindowEnvironment env;
        // Set before the model exists, so the first state shown is the paused one.
        env.intercept = false;
        DumpViewModel vm([] { return std::expected<QVariantList, QString>(QVariantList{}); });
        DumpsWindowModel model(&env, &vm, QStringLiteral("/nowhere/index.html"));
        auto window = create(engine, "import Zenk.Insights\nDumpsWindow { width: 900; height: 600 }",
                             {{"model", QVariant::fromValue(&model)}});
        QVERIFY(window);
        auto* message = window->findChild<QObject*>(QStringLiteral("message"));
        QVERIFY(message);
        QVERIFY(message->property("text").toString().startsWith(QStringLiteral("Capture is paused")));
        QCOMPARE(window->findChild<QObject*>(QStringLiteral("emptyStateButton"))->property("text").toString(),
                 QStringLiteral("Start capturing"));

        env.intercept = true;
        // Writing the field directly emits nothing, unlike the fake's setter, so the signal has to
        // be sent by hand.
        emit env.settingsChanged();
        // Looked up afresh on each try, since a pointer from before the change would dangle if the
        // view replaced the item.
        QTRY_VERIFY(window->findChild<QObject*>(QStringLiteral("message")));
        QVERIFY(window->findChild<QObject*>(QStringLiteral("message"))->property("text").toString().contains(QStringLiteral("<code>dump()</code>")));

        auto* picker = window->findChild<QQuickItem*>(QStringLiteral("kindPicker"));
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        auto* requests = findItem(picker, QStringLiteral("segment_Requests"));
        QVERIFY(requests);
        // The segment is found by its option, Requests, but is labelled HTTP; the model and the
        // filter command below use the option.
        QCOMPARE(requests->property("text").toString(), QStringLiteral("HTTP"));
        // Emits the signal directly, so no mouse event or window on screen is needed.
        QMetaObject::invokeMethod(requests, "clicked");
        QCOMPARE(model.body()->selectedOption(), QStringLiteral("Requests"));
        QCOMPARE(env.calls.last(), QStringLiteral("sendPayloadFilter:Requests"));

        // Shrinks the window from 900 to 340. The next check doesn't wait, so visibility must
        // follow the width at once.
        qobject_cast<QQuickItem*>(window.get())->setWidth(340);
        QVERIFY(!picker->isVisible());

        auto* search = window->findChild<QObject*>(QStringLiteral("searchField"));
        QVERIFY(search);
        search->setProperty("text", QStringLiteral("needle"));
        // Setting text from code doesn't emit textEdited, which is for user edits, so typing and
        // then Return are imitated with two signals.
        QMetaObject::invokeMethod(search, "textEdited");
        QMetaObject::invokeMethod(search, "accepted");
        QCOMPARE(vm.searchText(), QStringLiteral("needle"));
        QCOMPARE(vm.highlightIndex(), 1);
        // value(0) yields a default error for an empty list, where first() would assert, so the
        // message can be built even when the check passes.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }

    void settingsPaneRecordsItsShowing()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });
        FakeDumpsWindowEnvironment env;
        DumpSettingsModel model(&env);
        auto pane = create(engine, "import Zenk.Insights\nDumpSettingsPane {}", {{"model", QVariant::fromValue(&model)}});
        QVERIFY(pane);
        // Compares the whole list: creating the pane must record this one event and nothing else.
        QCOMPARE(env.calls, QStringList{QStringLiteral("trackEvent:open_dump_settings")});
        QVERIFY(pane->findChild<QObject*>(QStringLiteral("intro"))->property("text").toString().contains(QStringLiteral("in Insights")));
        QMetaObject::invokeMethod(pane->findChild<QObject*>(QStringLiteral("showInsights")), "clicked");
        QCOMPARE(env.calls.last(), QStringLiteral("postOpenDumps"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }
};

QTEST_MAIN(TestInsightsWindowQml)
#include "tst_insights_window_qml.moc"

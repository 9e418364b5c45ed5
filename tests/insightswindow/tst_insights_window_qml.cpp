// The Insights window and settings pane load offscreen without a QML warning and show
// what their models say; the kind picker is driven with the mouse.
#include "FakeDumpsWindowEnvironment.h"
#include "insightswindow/DumpsWindowModel.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// The plugins are linked in statically, so they have to be named here; otherwise the linker may
// drop them and the Zenk imports would not resolve.
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_InsightsWindowPlugin)

using namespace zenk;
using namespace zenk::test;

namespace {

// Every warning of the QML engine and of the items, whatever path it takes.
QStringList g_messages;

// Keeps a message above debug and info level if its category, its text or its source file points
// to QML, and drops the rest. A warning in category "qml" is kept, for example, while a plain C++
// warning that names no .qml file is not. Category and file may be null, hence the empty
// fallbacks.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:")
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml) g_messages << message;
    if (type == QtFatalMsg) abort();
}

// The centre in scene coordinates, which are also the window's coordinates that QTest::mouseClick
// expects.
QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

// The text a segment of the picker reads.
QString segmentText(QQuickItem* segment) { return segment ? segment->childItems().value(0)->property("text").toString() : QString(); }

// Items a Repeater made are visual children only: look through the item tree.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // Accepting null lets a failed lookup be passed on as the next root; the result is then null
    // as well.
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    // Depth first, so where a name occurs twice the first match in child order wins.
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

} // namespace

// Loads the real QML on top of the fake environment. The message handler gathers QML warnings
// while a test runs and cleanup fails the test that caused them, so a test need not check for them
// itself.
class TestInsightsWindowQml : public QObject {
    Q_OBJECT

    std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& qml, const QVariantMap& properties)
    {
        // The component lives only for this call. The object it creates is independent of it and
        // belongs to the caller, but still needs the engine, which must outlive it.
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        // The properties are set before the bindings are first evaluated. Setting the model after
        // creation would let bindings run without one and produce the very warnings these tests
        // forbid.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        if (!object) qWarning() << component.errorString();
        return object;
    }

private slots:
    void initTestCase() { qInstallMessageHandler(collectWarnings); }

    void cleanup()
    {
        // Empties the shared list before checking it, so warnings from one test cannot fail the
        // next one too.
        const QStringList messages = std::exchange(g_messages, {});
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    void windowShowsTheEmptyStatesAndThePicker()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });
        FakeDumpsWindowEnvironment env;
        env.intercept = false;
        DumpViewModel vm([] { return std::expected<QVariantList, QString>(QVariantList{}); });
        DumpsWindowModel model(&env, &vm, QStringLiteral("/nowhere/index.html"));
        // Declared after the engine, the environment and the models, so the window is destroyed
        // first and its bindings never outlive what they read.
        auto window = create(engine, "import Zenk.InsightsWindow\nDumpsWindow { width: 900; height: 600 }",
                             {{"model", QVariant::fromValue(&model)}});
        QVERIFY(window);
        auto* message = window->findChild<QObject*>(QStringLiteral("message"));
        QVERIFY(message);
        QVERIFY(message->property("text").toString().startsWith(QStringLiteral("Capture is paused")));
        QCOMPARE(window->findChild<QObject*>(QStringLiteral("emptyStateButton"))->property("text").toString(),
                 QStringLiteral("Start capturing"));
        // No page to show: the web view is not made (nor its module imported).
        QCOMPARE(window->property("pageView").value<QObject*>(), nullptr);

        // The field is plain data in the fake and announces nothing, so the test emits the signal
        // that makes the models and the window read it again.
        env.intercept = true;
        emit env.settingsChanged();
        QTRY_VERIFY(window->findChild<QObject*>(QStringLiteral("message")));
        // The message is looked up afresh, because the change of state may have replaced the item
        // found earlier.
        QVERIFY(window->findChild<QObject*>(QStringLiteral("message"))->property("text").toString().contains(QStringLiteral("<code>dump()</code>")));

        auto* picker = window->findChild<QQuickItem*>(QStringLiteral("kindPicker"));
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QStringList segments;
        // Goes through the options in model order, so the comparison below checks the order of the
        // labels too. A segment that is absent adds nothing and shows up as a shorter list.
        for (const QString& option : model.body()->pickerOptions()) {
            if (QQuickItem* segment = findItem(picker, QStringLiteral("segment_") + option)) segments << segmentText(segment);
        }
        QCOMPARE(segments, (QStringList{"All (0)", "Dumps (0)", "Queries (0)", "Jobs (0)", "HTTP (0)", "Logs (0)", "Cache (0)"}));
        env.kindSource.setCount(QStringLiteral("Requests"), 4);
        QCOMPARE(segmentText(findItem(picker, QStringLiteral("segment_Requests"))), QStringLiteral("HTTP (4)"));
        QCOMPARE(segmentText(findItem(picker, QStringLiteral("segment_All"))), QStringLiteral("All (4)"));
        env.setHiddenDumpKinds({DumpDisplayKind::logs});
        QVERIFY(!findItem(picker, QStringLiteral("segment_Logs")));
        QVERIFY(findItem(picker, QStringLiteral("segment_Cache")));

        // 340 is below the limit that showsPicker applies, which is anything above 350, so the
        // picker has to hide.
        qobject_cast<QQuickItem*>(window.get())->setWidth(340);
        QVERIFY(!picker->isVisible());

        auto* search = window->findChild<QObject*>(QStringLiteral("searchField"));
        QVERIFY(search);
        // Setting the text from code does not count as typing and emits no textEdited, so both
        // signals are raised by hand: textEdited hands the text to the view model, and accepted
        // moves the highlight from 0 to 1.
        search->setProperty("text", QStringLiteral("needle"));
        QMetaObject::invokeMethod(search, "textEdited");
        QMetaObject::invokeMethod(search, "accepted");
        QCOMPARE(vm.searchText(), QStringLiteral("needle"));
        QCOMPARE(vm.highlightIndex(), 1);
        QCOMPARE(window->property("pageView").value<QObject*>(), nullptr);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }

    // In a shown window: an empty kind cannot be chosen, a kind with payloads becomes the
    // body's selection (and the pages' filter), counts follow arriving payloads, and a
    // right click on a kind opens its palette whose choice is stored and sent.
    void pickerChoosesOnlyKindsWithPayloads()
    {
        FakeDumpsWindowEnvironment env;
        env.kindSource.counts = {{"Queries", 12}, {"Requests", 3}};
        DumpViewModel vm([] { return std::expected<QVariantList, QString>(QVariantList{}); });
        DumpsWindowModel model(&env, &vm, QStringLiteral("/nowhere/index.html"));
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        // Sends this engine's warnings to the shared list, where cleanup finds them even if the
        // test body has passed.
        connect(view.engine(), &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings) g_messages << w.toString();
        });
        // Must come before setSource, which creates the root object and needs the model at that
        // moment.
        view.setInitialProperties({{"model", QVariant::fromValue(&model)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(900, 600);
        view.setSource(QUrl(QStringLiteral("qrc:/Zenk/InsightsWindow/DumpsWindow.qml")));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(g_messages.join('\n')));
        view.show();
        // Mouse events need a window that is really on screen and laid out; before that the
        // centres of the segments are not reliable.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QQuickItem* root = view.rootObject();
        // Finds the segment again on every use, so no pointer is kept across a change of the
        // model.
        auto segment = [&](const char* option) { return findItem(root, QStringLiteral("segment_") + QLatin1String(option)); };
        QVERIFY(segment("Queries"));
        QCOMPARE(segmentText(segment("Queries")), QStringLiteral("Queries (12)"));
        QCOMPARE(segmentText(segment("All")), QStringLiteral("All (15)"));
        // Half opacity marks a kind that cannot be chosen. Jobs has no entry in the counts and is
        // dimmed, while Queries with 12 is not.
        QCOMPARE(segment("Jobs")->childItems().value(0)->opacity(), 0.5);
        QCOMPARE(segment("Queries")->childItems().value(0)->opacity(), 1.0);

        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(segment("Jobs")));
        QCOMPARE(model.body()->selectedOption(), QStringLiteral("All"));
        QVERIFY(env.takeCalls().isEmpty());

        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(segment("Queries")));
        QCOMPARE(model.body()->selectedOption(), QStringLiteral("Queries"));
        QCOMPARE(model.page()->payloadFilter(), QStringLiteral("Queries"));
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("sendPayloadFilter:Queries")});

        // Jobs arrive: the segment reads its count and can now be chosen.
        env.kindSource.setCount(QStringLiteral("Jobs"), 2);
        QCOMPARE(segmentText(segment("Jobs")), QStringLiteral("Jobs (2)"));
        QCOMPARE(segment("Jobs")->childItems().value(0)->opacity(), 1.0);
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(segment("Jobs")));
        QCOMPARE(model.body()->selectedOption(), QStringLiteral("Jobs"));
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("sendPayloadFilter:Jobs")});

        // The body's selection chosen elsewhere shows in the picker.
        model.body()->setSelectedOption(QStringLiteral("Requests"));
        QCOMPARE(model.body()->picker()->selectedOption(), QStringLiteral("Requests"));
        env.takeCalls();

        // Right clicks: "All" has no palette; a kind's palette stores and sends its colour.
        auto* allPalette = segment("All")->findChild<QObject*>(QStringLiteral("palettePopup_All"));
        QVERIFY(allPalette);
        QTest::mouseClick(&view, Qt::RightButton, {}, centreOf(segment("All")));
        QVERIFY(!allPalette->property("visible").toBool());
        auto* palette = segment("Queries")->findChild<QObject*>(QStringLiteral("palettePopup_Queries"));
        QVERIFY(palette);
        QTest::mouseClick(&view, Qt::RightButton, {}, centreOf(segment("Queries")));
        // A popup reports opened only once its opening has finished, so the test waits before it
        // clicks inside.
        QTRY_VERIFY(palette->property("opened").toBool());
        // The search starts at the window's content item, because an open popup places its content
        // in the window's overlay and not below the segment.
        QQuickItem* orange = findItem(view.contentItem(), QStringLiteral("colorDot_orange"));
        QVERIFY(orange);
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(orange));
        QCOMPARE(env.takeCalls(), (QStringList{"storeColor:queries:orange", "sendColor:queries:orange"}));
        // Neither the right click on Queries nor the choice of its colour may select that kind, so
        // "Requests" from above is still chosen.
        QCOMPARE(model.body()->selectedOption(), QStringLiteral("Requests"));
        QVERIFY(palette->property("visible").toBool());   // several colours may be tried in a row
    }

    void settingsPaneRecordsItsShowing()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& w) { warnings += w; });
        FakeDumpsWindowEnvironment env;
        DumpSettingsModel model(&env);
        auto pane = create(engine, "import Zenk.InsightsWindow\nDumpSettingsPane {}", {{"model", QVariant::fromValue(&model)}});
        QVERIFY(pane);
        // Creating the pane is enough to record its showing, and the exact comparison means it
        // happens once and with no other call.
        QCOMPARE(env.calls, QStringList{QStringLiteral("trackEvent:open_dump_settings")});
        QVERIFY(pane->findChild<QObject*>(QStringLiteral("intro"))->property("text").toString().contains(QStringLiteral("in Insights")));
        // Emits the button's signal directly, which runs its handler without a shown window or a
        // mouse position.
        QMetaObject::invokeMethod(pane->findChild<QObject*>(QStringLiteral("showInsights")), "clicked");
        QCOMPARE(env.calls.last(), QStringLiteral("postOpenDumps"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
    }
};

// Starts a GUI application, which Quick items, windows and the simulated mouse need.
QTEST_MAIN(TestInsightsWindowQml)
#include "tst_insights_window_qml.moc"

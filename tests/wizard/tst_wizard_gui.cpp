// The wizard's view in each of its screens (composer, installer options, link form,
// building, failed, done), loaded as the composer card loads it: no QML warning may
// appear, and the bound texts follow the wizard. Run offscreen and, once, on an X server
// with the xcb platform.
#include "core/UserDefaults.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/WizardScreens.h"
#include "wizard/WizardViewModel.h"
#include "tests/support/QmlViewChecks.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

// Static QML plugins have to be named in the program that uses them, or the linker may leave them
// out and their modules are not found. The name is the module's URI with underscores for dots,
// followed by Plugin.
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_WizardPlugin)

using namespace zenk;

namespace {

// A wizard whose flags the test sets, as a run would.
class TestWizard : public WizardViewModel
{
public:
    using SiteWizard::setBusy;
    using SiteWizard::setFinished;
    using SiteWizard::setHasError;
};

// Keeps every warning, whatever its category, and prints it: Qt Quick reports some faults
// of a view (a component it cannot make: "Component is not ready") outside the engine's
// warnings and any qml category.
void collectEveryWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug and info messages are printed but not kept, so they do not fail a test. This handler
    // replaces the one before it, which is why it has to print the text itself.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        test::qmlWarnings() << message;
    fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

// Each test sets up a local TestWizard, loads the view over it with show() and looks items up by
// name. The wizard is gone by the time cleanup() destroys the view, so a warning the view gives on
// losing its wizard counts against the test as well.
class WizardGuiTest : public QObject
{
    Q_OBJECT

private:
    // The order matters: members are destroyed from last to first, so the view goes before its
    // window and both go before the engine that made the view.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QQuickItem> m_view;

    // Returns false instead of using QVERIFY, which would leave just this helper and let the test
    // run on without a view. Callers wrap the call in QVERIFY.
    bool show(TestWizard& wizard)
    {
        // The old view goes first, while the window it sits in still exists.
        m_view.reset();
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(720, 420);
        QQmlComponent component(&m_engine, QUrl("qrc:/Zenk/Wizard/SiteWizardView.qml"));
        if (component.isError()) {
            qWarning() << component.errorString();
            return false;
        }
        // The wizard is passed as an initial property so that it is in place when the bindings are
        // first evaluated. Set afterwards, it would leave them reading a null wizard and giving
        // warnings.
        QObject* made = component.createWithInitialProperties({{"wizard", QVariant::fromValue(&wizard)}});
        m_view.reset(qobject_cast<QQuickItem*>(made));
        // Null covers both a view that could not be created and a root object that is not an item.
        if (!m_view)
            return false;
        // Sets the visual parent, which places the view in the window; deleting it stays with
        // m_view.
        m_view->setParentItem(m_window->contentItem());
        m_view->setSize(QSizeF(720, 420));
        m_window->show();
        // An unexposed window draws nothing, so there would be no picture to grab from it.
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return false;
        QTest::qWait(150);
        return true;
    }

    // A missing item gives a marker with its name, such as "<no visible linkHint>", so a failed
    // comparison says which item was absent instead of showing an empty text.
    QString text(const QString& name) const
    {
        QQuickItem* found = test::findVisibleItem(m_window->contentItem(), name);
        return found ? found->property("text").toString() : QString("<no visible %1>").arg(name);
    }

    // One picture per screen while its wizard still exists, for a look at the layout
    // (build folder, Testing/wizard).
    void shoot()
    {
        // Leaves time for the latest changes to be drawn before the window is grabbed.
        QTest::qWait(100);
        const QString shots = QString::fromLocal8Bit(qgetenv("ZENK_BUILD_DIR")) + "/Testing/wizard";
        QDir().mkpath(shots);
        // The name joins the test and the platform, as in composer-offscreen.png, so the offscreen
        // run and the xcb run do not overwrite each other's pictures.
        QVERIFY(m_window->grabWindow().save(shots + "/" + QTest::currentTestFunction() + "-"
                                            + QGuiApplication::platformName() + ".png"));
    }

    // Needs a successful show() first, since it reads the window without checking it.
    bool visible(const QString& name) const { return test::findVisibleItem(m_window->contentItem(), name) != nullptr; }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before the first Qt Quick Controls type is loaded; a later
        // call has no effect.
        QQuickStyle::setStyle("Fusion");
        qInstallMessageHandler(collectEveryWarning);
        m_engine.addImportPath("qrc:/");
        // The same warning may come in here and through the message handler. A double entry does
        // no harm, because cleanup() asks just whether the list is empty.
        connect(&m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                test::qmlWarnings() << warning.toString();
        });
    }

    // The list is shared by the whole program, so it is emptied before each test to charge a
    // warning to the test that caused it.
    void init() { test::qmlWarnings().clear(); }

    void cleanup()
    {
        // The view and the window are destroyed before the list is checked, so that warnings given
        // while they are torn down are caught too.
        m_view.reset();
        m_window.reset();
        QVERIFY2(test::qmlWarnings().isEmpty(), qPrintable(test::qmlWarnings().join('\n')));
    }

    void composer()
    {
        TestWizard wizard;
        // The wizard and its screens each ask a switch of their own, so both are set to the same
        // answer.
        wizard.setStudioSwitch([] { return false; });
        wizard.screens()->setStudioSwitch([] { return false; });
        QVERIFY(show(wizard));
        QVERIFY(visible("nameField"));
        QVERIFY(visible("kitTiles"));
        QCOMPARE(text("buildButton"), QString("Create App"));
        // Without a name there is nothing to build, so the button shows but is disabled. The text
        // check above has already proved that the item is visible, so the lookup is not null here.
        QVERIFY(!test::findVisibleItem(m_window->contentItem(), "buildButton")->isEnabled());
        wizard.setName("My Blog");
        QTest::qWait(50);
        // The address comes from the name in lower case with a hyphen for the space: "My Blog"
        // becomes my-blog, then .test is added.
        QCOMPARE(text("availability"), QString("Will be available at my-blog.test"));
        QVERIFY(test::findVisibleItem(m_window->contentItem(), "buildButton")->isEnabled());
        shoot();
    }

    void composerWithStudio()
    {
        ModelPickerStore store;
        // Fills the store directly, without the request and answer that normally pass through its
        // sender.
        store.rebuildEntries(QJsonDocument::fromJson(
                                 R"([{"id":"anthropic","name":"Anthropic","models":{"a":{"name":"Haiku"}}}])")
                                 .array(),
                             {"anthropic"});
        TestWizard wizard;
        wizard.setStudioSwitch([] { return true; });
        wizard.screens()->setStudioSwitch([] { return true; });
        wizard.screens()->setStore(&store);
        QVERIFY(show(wizard));
        QVERIFY(visible("promptField"));
        // With the studio on, the prompt field and a menu button take the place of the tiles.
        QVERIFY(!visible("kitTiles"));
        // The button shows the model's display name, not its key "a", and the model is picked
        // without any action by the test.
        QCOMPARE(text("modelButton"), QString("Haiku"));
        QCOMPARE(text("kitMenuButton"), QString("No Starter Kit"));
        wizard.setName("Shop");
        wizard.setPrompt("make a shop");
        QTest::qWait(50);
        QCOMPARE(text("buildButton"), QString("Build"));
        shoot();
    }

    void options()
    {
        TestWizard wizard;
        wizard.screens()->setStudioSwitch([] { return false; });
        // The field for the package belongs to the custom kit, so that kit has to be selected for
        // the field and its error to show.
        wizard.setSelectedStarterKit("custom");
        // Not of the vendor/name form: the semicolon and the spaces are not allowed in a Composer
        // package name.
        wizard.setCustomStarterKit("a/b;rm -rf ~");
        wizard.setOptionsPresented(true);
        QVERIFY(show(wizard));
        // The options may appear a little after the view has loaded. qWaitFor() returns false on a
        // timeout without failing the test, hence the QVERIFY around it.
        QVERIFY(QTest::qWaitFor([&] { return visible("customPackage"); }, 3000));
        QVERIFY(visible("gitSwitch"));
        QVERIFY(visible("databaseMenu"));
        QVERIFY(text("customPackageError").contains("is not a Composer package name"));
        shoot();
    }

    void link()
    {
        TestWizard wizard;
        wizard.setName("My Shop");
        // A folder that exists on the machine running the test, so no project has to be set up for
        // it.
        wizard.setLinkedPathText(QDir::tempPath());
        wizard.setLinkProject(true);
        QVERIFY(show(wizard));
        QVERIFY(visible("linkForm"));
        // The address follows the wizard's name, not the name of the linked folder.
        QCOMPARE(text("linkHint"), QString("The project will be available as my-shop.test"));
        QVERIFY(test::findVisibleItem(m_window->contentItem(), "linkNext")->isEnabled());
        shoot();
    }

    void building()
    {
        TestWizard wizard;
        wizard.setName("My Blog");
        // No installer runs here, so the flag is set by hand and the output events below play the
        // installer's part.
        wizard.setBusy(true);
        wizard.handleScaffolderEvent(ProjectScaffolder::Event::output(QString(QChar(0x280B)) + " Setting up Pest.\n"),
                                     "my-blog", "", "", {});
        QVERIFY(show(wizard));
        QCOMPARE(text("statusTitle"), QString("Building my-blog"));
        // Worked out from the output line: the spinner character is dropped, and "Setting up
        // Pest." is shown as "Setting up testing" with an ellipsis.
        QCOMPARE(text("statusSubtitle"), QString("Setting up testing") + QChar(0x2026));
        QVERIFY(visible("cancelButton"));
        QVERIFY(!visible("openButton"));

        // The installer's progress: "Show output" opens the terminal view, which shows the
        // bar redrawn in place as one line and the spinner in its own colour.
        wizard.handleScaffolderEvent(ProjectScaffolder::Event::output("\x1b[32m" + QString(QChar(0x280B))
                                                                      + "\x1b[39m Installing\r\n"
                                                                        " 1/4 [=>--]  25%\r 4/4 [====] 100%\r\n"),
                                     "my-blog", "", "", {});
        QQuickItem* toggle = test::findVisibleItem(m_window->contentItem(), "outputToggle");
        QVERIFY(toggle);
        QCOMPARE(toggle->property("text").toString(), QString::fromUtf8("▸ Show output"));
        QVERIFY(!visible("terminalOutputText"));
        // Emits the button's signal by name instead of sending a mouse click, so the test does not
        // depend on where the button lies.
        QMetaObject::invokeMethod(toggle, "clicked");
        QTRY_VERIFY(visible("terminalOutputText"));
        QCOMPARE(toggle->property("text").toString(), QString::fromUtf8("▾ Hide output"));
        // The output area takes the width it is offered, up to its greatest width.
        QQuickItem* area = test::findVisibleItem(m_window->contentItem(), "outputArea");
        QVERIFY(area);
        // Less than the 720 of the view, so this is the greatest width and not the width on offer.
        QTRY_COMPARE(area->width(), 540.0);
        QQuickItem* edit = test::findVisibleItem(m_window->contentItem(), "terminalOutputText");
        // The property holds a wrapper; the text document inside it gives access to the colour of
        // single characters, which the plain text does not.
        auto* document = edit->property("textDocument").value<QQuickTextDocument*>();
        QVERIFY(document && document->textDocument());
        // The colour codes are gone, and the carriage return lets " 4/4 [====] 100%" overwrite "
        // 1/4 [=>--]  25%". Both are 16 characters long, so nothing of the old bar is left. The
        // last line feed adds no empty line.
        const QString expected = QString(QChar(0x280B)) + " Setting up Pest.\n" + QString(QChar(0x280B))
                                 + " Installing\n 4/4 [====] 100%";
        QTRY_COMPARE(document->textDocument()->toPlainText(), expected);
        // Blocks are counted from 0, so number 1 is the second line, the one with the coloured
        // spinner.
        const QTextBlock installing = document->textDocument()->findBlockByNumber(1);
        QTextCursor spinnerAt(installing);
        // A cursor reports the format of the character before it. Position 1 therefore gives the
        // spinner at index 0, and position 3 below gives the "I" of "Installing" at index 2, past
        // the space.
        spinnerAt.setPosition(installing.position() + 1);
        QTextCursor textAt(installing);
        textAt.setPosition(installing.position() + 3);
        QVERIFY(spinnerAt.charFormat().foreground().color() != textAt.charFormat().foreground().color());
        shoot();

        // Escape during the run asks first; closing the question takes it back, and the
        // next Escape asks again.
        QObject* question = m_view->findChild<QObject*>("cancelDialog");
        // The dialog has to exist while it is still hidden, since the checks below watch its
        // visible property change.
        QVERIFY(question);
        QVERIFY(!question->property("visible").toBool());
        // The second round proves that the first one was fully undone. If the wizard's flag stayed
        // set after the reject, the next goBack() would change nothing and the question would not
        // come back.
        for (int round = 0; round < 2; ++round) {
            wizard.goBack();
            QTRY_VERIFY(question->property("visible").toBool());
            QVERIFY(QMetaObject::invokeMethod(question, "reject"));
            QTRY_VERIFY(!wizard.cancelConfirmationShown());
            QTRY_VERIFY(!question->property("visible").toBool());
        }
        // Asking and declining must leave the run going.
        QVERIFY(wizard.isBusy());
    }

    void failed()
    {
        TestWizard wizard;
        wizard.setName("My Blog");
        wizard.setBusy(true);
        // Shown while still building, so the failure below has to change a live view. The offline
        // test fails first and loads the view afterwards.
        QVERIFY(show(wizard));
        wizard.handleScaffolderEvent(ProjectScaffolder::Event::failed(3), "my-blog", "", "", {});
        QTest::qWait(50);
        QCOMPARE(text("statusTitle"), QString("Couldn't create the app"));
        QVERIFY(visible("closeButton"));
        QVERIFY(visible("outputToggle"));
        shoot();
    }

    // Offline the message says why, and the open output stays inside the card the
    // dashboard gives the wizard (its status height), with the buttons below it.
    void failedOfflineSaysWhyWithinItsCard()
    {
        TestWizard wizard;
        wizard.setName("My Blog");
        wizard.setBusy(true);
        wizard.handleScaffolderEvent(
            ProjectScaffolder::Event::output("Creating a project\n  curl error 6 while downloading "
                                             "https://repo.packagist.org/packages.json: Could not resolve host: repo.packagist.org\n"),
            "my-blog", "", "", {});
        // Comes after the output, because the reason shown to the user is taken from the curl line
        // already received.
        wizard.handleScaffolderEvent(ProjectScaffolder::Event::failed(1), "my-blog", "", "", {});
        QVERIFY(show(wizard));
        // Plays the part of the dashboard, which gives the card its implicit height.
        m_view->setSize(QSizeF(720, m_view->implicitHeight()));
        QTRY_COMPARE(text("statusSubtitle"), QString("The package host repo.packagist.org cannot be reached: check the "
                                                     "network connection, then try again."));
        QQuickItem* toggle = test::findVisibleItem(m_window->contentItem(), "outputToggle");
        QVERIFY(toggle);
        // Measured before the panel opens, as the base for both the growth and the shrinking
        // checked below.
        const qreal closedHeight = m_view->implicitHeight();
        QMetaObject::invokeMethod(toggle, "clicked");
        QTRY_VERIFY(visible("outputArea"));
        // The card grows by the whole output panel, as the dashboard lays it out (at its
        // implicit height, pushing the sections below it down), and the panel keeps its height.
        QTRY_COMPARE(m_view->implicitHeight(), closedHeight + 228);
        // The test has to pass the new height on itself, as nothing here resizes the view when its
        // implicit height changes. Of the 228 gained, 220 are the output area checked next.
        m_window->resize(720, int(m_view->implicitHeight()));
        m_view->setSize(QSizeF(720, m_view->implicitHeight()));
        QTRY_COMPARE(test::findVisibleItem(m_window->contentItem(), "outputArea")->height(), 220.0);
        for (const char* name : {"outputArea", "closeButton", "statusTitle"}) {
            QQuickItem* item = test::findVisibleItem(m_window->contentItem(), name);
            QVERIFY2(item, name);
            // Each item's rectangle is mapped into the view's coordinates, because its own
            // position is relative to its parent and cannot be compared with the card's height.
            const QRectF inView = item->mapRectToItem(m_view.get(), QRectF(0, 0, item->width(), item->height()));
            QVERIFY2(inView.top() >= 0 && inView.bottom() <= m_view->height(),
                     qPrintable(QString("%1 at %2..%3 in a card %4 high").arg(name).arg(inView.top()).arg(inView.bottom())
                                    .arg(m_view->height())));
        }
        QQuickItem* area = test::findVisibleItem(m_window->contentItem(), "outputArea");
        QQuickItem* close = test::findVisibleItem(m_window->contentItem(), "closeButton");
        // The lower edge of the output must not lie below the upper edge of the button. Being
        // inside the card does not rule out an overlap between the two.
        QVERIFY(area->mapToItem(m_view.get(), QPointF(0, area->height())).y() <= close->mapToItem(m_view.get(), QPointF()).y());
        shoot();
        // Hidden again, the card gives the room back.
        QMetaObject::invokeMethod(toggle, "clicked");
        QTRY_COMPARE(m_view->implicitHeight(), closedHeight);
    }

    void done()
    {
        TestWizard wizard;
        QStringList opened;
        // Collects the addresses instead of opening a browser.
        wizard.setUrlOpener([&](const QString& url) { opened << url; });
        wizard.setName("My Blog");
        wizard.setBusy(true);
        wizard.handleScaffolderEvent(ProjectScaffolder::Event::finished(), "my-blog", "", "", {});
        QVERIFY(show(wizard));
        QCOMPARE(text("statusTitle"), QString("my-blog is ready"));
        QCOMPARE(text("openButton"), QString("Open Site"));
        QVERIFY(visible("doneButton"));
        // Nothing was clicked, so the finish itself opened the site. Comparing the whole list also
        // shows that it happened once and that loading the view did not open it again.
        QCOMPARE(opened, QStringList{"http://my-blog.test"});
        shoot();
    }
};

// Unlike the guiless main of the other test, this one starts a GUI application, which the windows
// and the platform name in shoot() need.
QTEST_MAIN(WizardGuiTest)
#include "tst_wizard_gui.moc"

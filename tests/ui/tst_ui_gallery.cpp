// Every shared component loaded offscreen on one page: no QML warning, and a few of
// them driven with the mouse and the keyboard; a screenshot goes to the test's output
// folder (build/test-output/ui_gallery).
#include "LogTextController.h"
#include "SegmentedPickerModel.h"
#include "WebViews.h"
#include "desktop/Desktop.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QGuiApplication>
#include <QTest>
#include <QWheelEvent>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)

using namespace zenk;

namespace {

// Filled by the message handler and by the engine's warnings signal, emptied by cleanup. It is
// global because a Qt message handler is a plain function without access to the test object.
QStringList g_messages;

// Once installed it takes the place of the previous handler, and it passes nothing on: a message
// that does not match is not printed.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category and file pointers may be null, for instance in builds without message context,
    // so an empty string stands in for them.
    const QByteArray category(context.category ? context.category : "");
    // A message counts as QML when its category, its text or its source file points there, since
    // no single one of these is present in every case.
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:")
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_messages << message;
}

// Put in place of the shared Desktop so that clicking a link adds to a list instead of starting a
// program on the machine that runs the test.
class RecordingDesktop : public Desktop {
public:
    QList<QUrl> opened;
    void openUrl(const QUrl& url) override { opened << url; }
    bool hasHandler(const QString&) override { return false; }
    void revealFolder(const QString&) override {}
    bool startDetached(const QString&, const QStringList&, const QString&) override { return false; }
    QString findExecutable(const QString&) override { return {}; }
};

// Gives "All" and "Queries" five payloads and every other option none, which makes "Jobs" the
// segment that can't be selected.
class FixedSource : public SegmentedPickerSource {
public:
    int payloadCount(const QString& option) const override
    {
        return option == "All" ? 5 : option == "Queries" ? 5 : 0;
    }
    QString storedColor(const QString&) const override { return {}; }
    bool storeColor(const QString&, const QString&) override { return true; }
    void sendColor(const QString&, const QString&) override {}
};

// Searches depth first and returns the first match, hidden items included, so finding an item does
// not prove that it is visible. It follows visual children, not QObject ownership.
QQuickItem* find(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = find(child, name))
            return found;
    }
    return nullptr;
}

// The keys go to the window, which hands them to the item with active focus. The caller has to set
// that focus first.
void typeText(QWindow* window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// Scene coordinates are what the mouse functions expect as a position in the window. The point is
// computed at the time of the call and is out of date once the item moves.
QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

} // namespace

class UiGalleryTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QQuickView> m_view;
    std::shared_ptr<RecordingDesktop> m_desktop = std::make_shared<RecordingDesktop>();
    // Declared before the picker, which receives its address: members are destroyed in reverse
    // order, so the source outlives the model.
    FixedSource m_source;
    SegmentedPickerModel m_picker;

    // Meant for items that should exist. Tests that expect an item to be absent call find
    // directly, which gives no warning.
    QQuickItem* item(const QString& name)
    {
        QQuickItem* found = find(m_view->rootObject(), name);
        if (!found)
            qWarning("no item %s", qPrintable(name));
        return found;
    }
    // A property the page does not have gives an invalid QVariant, which converts to an empty
    // string, 0 or false. A check for such a value would not notice a misspelt name.
    QVariant root(const char* property) { return m_view->rootObject()->property(property); }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded;
        // later calls have no effect.
        QQuickStyle::setStyle("Fusion");
        // Installed before the page loads, so that warnings during loading are caught as well.
        qInstallMessageHandler(collectWarnings);
        Desktop::setShared(m_desktop);
        m_picker.setSource(&m_source);
        m_picker.setOptions({"All", "Queries", "Jobs"});
        m_picker.setSelectedOption("All");

        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath("qrc:/");
        connect(m_view->engine(), &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                g_messages << warning.toString();
        });
        // Initial properties have to be set before setSource, which creates the root object;
        // bindings then see the model from their first evaluation.
        m_view->setInitialProperties({{"pickerModel", QVariant::fromValue(&m_picker)}});
        m_view->setSource(QUrl::fromLocalFile(test::sourceDir() + "/tests/ui/Gallery.qml"));
        // A local file is loaded synchronously, so the status can be checked right away, and the
        // collected warnings explain a failure.
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(g_messages.join('\n')));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    // Qt Test calls this after each test function. Taking the list and clearing it in one step
    // keeps one test's warnings from failing the next; those from loading the page are reported
    // with the first test.
    void cleanup()
    {
        const QStringList messages = std::exchange(g_messages, {});
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    void disclosureHeadingShowsItsCountOnlyWhileCollapsed()
    {
        QQuickItem* count = item("disclosureCount");
        QVERIFY(count);
        QVERIFY(count->isVisible());
        QCOMPARE(item("disclosureChevron")->rotation(), 0.0);
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("heading")));
        QVERIFY(root("sectionExpanded").toBool());
        QVERIFY(!count->isVisible());
        // Waits because the rotation may be animated, while the count has to be hidden as soon as
        // the section is open.
        QTRY_COMPARE(item("disclosureChevron")->rotation(), 90.0);
    }

    void quickActionTilesFollowTheStoredRow()
    {
        for (const char* raw : {"studio", "terminal", "yerrow", "database"})
            QVERIFY2(item(QString("quickActionTile_") + raw), raw);
        // The row holds four tiles, so this action starts out hidden. It is the one that moves up
        // when a place becomes free below.
        QVERIFY(!find(m_view->rootObject(), "quickActionTile_browser"));
        QVERIFY(item("quickActionMore")->isVisible());
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("quickActionTile_terminal")));
        QCOMPARE(root("lastPerformed").toString(), QString("terminal"));

        // A right click on the row opens the customisation: with four tiles shown the
        // switches of hidden actions are disabled; switching one off frees a place.
        auto* menu = m_view->rootObject()->findChild<QObject*>("quickActionContextMenu");
        // The menu is a popup, a QObject but not an item, so it is looked up with findChild rather
        // than with find.
        QVERIFY(menu);
        QTest::mouseClick(m_view.get(), Qt::RightButton, {}, centreOf(item("quickActionTile_studio")));
        QTRY_VERIFY(menu->property("opened").toBool());
        // Popups live in the window's overlay, outside the page's own tree.
        auto* editorSwitch = find(m_view->contentItem(), "showInRow_editor");
        auto* yerrowSwitch = find(m_view->contentItem(), "showInRow_yerrow");
        QVERIFY(editorSwitch && yerrowSwitch);
        // The row is full, so an action that is not in it can't be switched on until another one
        // leaves.
        QVERIFY(!editorSwitch->isEnabled());
        QVERIFY(yerrowSwitch->property("checked").toBool());
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(yerrowSwitch));
        QTRY_VERIFY(!find(m_view->rootObject(), "quickActionTile_yerrow"));
        QTRY_VERIFY(find(m_view->rootObject(), "quickActionTile_browser"));
        // The menu has to be gone before the next test, because an open popup could take the
        // clicks meant for the page.
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    void quickActionTilesReorderByDrag()
    {
        QObject* rowModel = item("quickActions")->property("model").value<QObject*>();
        QVERIFY(rowModel);
        QStringList order;
        for (const QVariant& v : rowModel->property("visibleActions").toList())
            order << v.toMap().value("raw").toString();
        // The order is read from the model, as the previous test has changed the row. Three tiles
        // are needed because the drag ends on the third.
        QVERIFY2(order.size() >= 3, qPrintable(order.join(',')));
        const QString performedBefore = root("lastPerformed").toString();

        // The first tile dragged across the second onto the third takes the third's place.
        const QPoint from = centreOf(item("quickActionTile_" + order.at(0)));
        // Both points are taken before the press, since tiles may change places during the drag.
        const QPoint to = centreOf(item("quickActionTile_" + order.at(2)));
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, from);
        // The path is divided into small moves with pauses, so that the drag is recognised and the
        // second tile is really crossed. Multiplying before dividing makes the last step end
        // exactly on the target.
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(m_view.get(), from + (to - from) * i / steps);
            QTest::qWait(10);
        }
        // The model names the dragged tile while the button is down, and the name is empty again
        // after the release.
        QTRY_COMPARE(rowModel->property("dragged").toString(), order.at(0));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, to);
        QTRY_COMPARE(rowModel->property("dragged").toString(), QString());

        QStringList expected = order;
        // For a, b, c, d this gives b, c, a, d: the tiles that were passed move one place to the
        // left.
        expected.move(0, 2);
        QStringList now;
        for (const QVariant& v : rowModel->property("visibleActions").toList())
            now << v.toMap().value("raw").toString();
        QCOMPARE(now, expected);
        // Stored for every row, and the drag was no click.
        QVERIFY(rowModel->property("storedRow").toString().startsWith(expected.mid(0, 3).join(',')));
        QCOMPARE(root("lastPerformed").toString(), performedBefore);
        // The tiles in their new places still take clicks.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("quickActionTile_" + order.at(0))));
        QCOMPARE(root("lastPerformed").toString(), order.at(0));
        // A press and release without moving drags nothing.
        const QString stored = rowModel->property("storedRow").toString();
        // Both events are at the same point, so neither the stored order nor the dragged name may
        // change.
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, centreOf(item("quickActionTile_" + order.at(1))));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, centreOf(item("quickActionTile_" + order.at(1))));
        QCOMPARE(rowModel->property("storedRow").toString(), stored);
        QCOMPARE(rowModel->property("dragged").toString(), QString());
    }

    void segmentsSelectOnlyWhatHasPayloads()
    {
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("segment_Jobs")));
        // "Jobs" has no payloads, so the click leaves the selection from initTestCase in place.
        QCOMPARE(m_picker.selectedOption(), QString("All"));
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("segment_Queries")));
        QCOMPARE(m_picker.selectedOption(), QString("Queries"));
        // The number in the label comes from FixedSource, and the text is read from the segment's
        // first visual child.
        QCOMPARE(item("segment_Queries")->childItems().value(0)->property("text").toString(), QString("Queries (5)"));
    }

    void paletteDotsChooseAndDeselect()
    {
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("colorDot_green")));
        QCOMPARE(root("lastColor").toString(), QString("green"));
        QVERIFY(item("colorCheck_green")->isVisible());
        // The same dot again takes the choice back, which the page reports as "clear" rather than
        // as an empty colour.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(item("colorDot_green")));
        QCOMPARE(root("lastColor").toString(), QString("clear"));
    }

    void rightClicksReachTheCallerLeftClicksDoNot()
    {
        QQuickItem* target = item("rightClickTarget");
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centreOf(target));
        // The left click is checked before the right ones; a single total at the end would not
        // show which button was counted.
        QCOMPARE(root("rightClicks").toInt(), 0);
        QTest::mouseClick(m_view.get(), Qt::RightButton, {}, centreOf(target));
        QTest::mouseClick(m_view.get(), Qt::RightButton, {}, centreOf(target));
        QCOMPARE(root("rightClicks").toInt(), 2);
    }

    void doubleClickOnALogLinkOpensTheEditor()
    {
        QQuickItem* area = item("logTextArea");
        QVERIFY(area);
        const QString text = root("logText").toString();
        // Three characters past the start of the path lies inside the link, not on its edge.
        const int position = int(text.indexOf("/srv")) + 3;
        QRectF rect;
        QMetaObject::invokeMethod(area, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, position));
        // The rectangle describes a cursor position between two characters. Two pixels to the
        // right puts the click on the character itself.
        const QPoint point = area->mapToScene(rect.center() + QPointF(2, 0)).toPoint();
        QTest::mouseDClick(m_view.get(), Qt::LeftButton, {}, point);
        QTRY_COMPARE(m_desktop->opened.size(), 1);
        QVERIFY(m_desktop->opened.first().toString().contains("/srv/site/public/index.php"));
        QVERIFY(m_desktop->opened.first().toString().contains("123"));
        // Plain text opens nothing.
        QMetaObject::invokeMethod(area, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, 3));
        QTest::mouseDClick(m_view.get(), Qt::LeftButton, {}, area->mapToScene(rect.center()).toPoint());
        // Nothing is expected to happen, so there is no condition to wait for. The short pause
        // gives a wrongly opened link time to be recorded.
        QTest::qWait(50);
        QCOMPARE(m_desktop->opened.size(), 1);
        // The same text again leaves the document alone.
        auto* controller = qvariant_cast<LogTextController*>(item("logView")->property("controller"));
        QVERIFY(controller);
        QCOMPARE(controller->linkCount(), 1);
        QCOMPARE(controller->lineNumbers(), QString("1\n2\n3"));
        QTextDocument* document = controller->document()->textDocument();
        // The revision number grows with changes to the document, so an equal number shows that
        // setting the same text did not rebuild it.
        const int revision = document->revision();
        item("logView")->setProperty("text", text);
        QCOMPARE(document->revision(), revision);
        item("logView")->setProperty("text", text + "\n#2 /srv/b.php(9): more");
        QVERIFY(document->revision() != revision);
        // The added line carries a second path with a line number, so the count goes from 1 to 2.
        QCOMPARE(controller->linkCount(), 2);
        // The selection reaches the controller; the view stays read-only.
        QMetaObject::invokeMethod(area, "select", Q_ARG(int, 3), Q_ARG(int, 7));
        QCOMPARE(controller->selectionStart(), 3);
        QCOMPARE(controller->selectionEnd(), 7);
        QVERIFY(area->property("readOnly").toBool());
        // The ruler shows only with line numbers.
        QVERIFY(item("lineNumberRuler")->isVisible());
        item("logView")->setProperty("options", 0);
        QVERIFY(!item("lineNumberRuler")->isVisible());
        // Puts line numbers back on, since later tests and the saved screenshot use the same page.
        item("logView")->setProperty("options", int(LogTextController::ShowLineNumbers));
    }

    void searchFieldFocusTypingAndEscape()
    {
        QQuickItem* field = item("toolbarSearch");
        // Focus is requested through the page's property instead of on the field, which tests the
        // binding in that direction; the last check of this test covers the way back.
        m_view->rootObject()->setProperty("searchFocused", true);
        QTRY_VERIFY(field->hasActiveFocus());
        typeText(m_view.get(), "shop");
        QCOMPARE(root("searchText").toString(), QString("shop"));
        // Escape has to do three things here: clear the field, clear the page's copy of the text
        // and give up the focus.
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QCOMPARE(root("searchText").toString(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!field->hasActiveFocus());
        QVERIFY(!root("searchFocused").toBool());
    }

    void namingFieldStripsBlanksAndKeepsTabs()
    {
        QQuickItem* field = item("aliasField");
        field->forceActiveFocus();
        typeText(m_view.get(), "my site");
        // Seven keys are typed and six characters remain. Both properties are compared, so the
        // visible text can't differ from the value passed on.
        QCOMPARE(field->property("stringValue").toString(), QString("mysite"));
        QCOMPARE(field->property("text").toString(), QString("mysite"));
        QTest::keyClick(m_view.get(), Qt::Key_Tab);
        QVERIFY(field->hasActiveFocus()); // Tab without a callback does not move the focus
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(root("commits").toInt(), 1);
    }

    void keyboardViewTakesKeys()
    {
        QQuickItem* keys = item("keyboardView");
        // Key events reach the item with active focus, and the previous test left that on the
        // naming field.
        keys->forceActiveFocus();
        QTest::keyClick(m_view.get(), Qt::Key_J);
        QCOMPARE(root("lastKey").toString(), QString("j"));
    }

    void webViewsSayTheyAreUnavailableOffscreen()
    {
        QVERIFY(!WebViews::available());
        QQuickItem* notice = item("webViewUnavailable");
        QVERIFY(notice && notice->isVisible());
    }

    void wheelOverAWebViewScrollsTheEnclosingView()
    {
        QQuickItem* column = item("dumpColumn");
        QQuickItem* web = item("dumpWebView");
        // The scroll has to start at the top, or a positive value further down would prove
        // nothing.
        QCOMPARE(column->property("contentY").toDouble(), 0.0);
        const QPointF at = centreOf(column);
        // An angle delta of -120 is one notch of an ordinary wheel, turned down. The pixel delta
        // is left empty, as with a mouse without fine scrolling.
        QWheelEvent wheel(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so the new position can be checked
        // without waiting.
        QCoreApplication::sendEvent(m_view.get(), &wheel);
        QVERIFY(column->property("contentY").toDouble() > 0);
        QCOMPARE(web->y(), 0.0);
    }

    void heroDrawsTheSmokeAndTheScreenshotIsSaved()
    {
        QQuickItem* hero = item("heroSmoke");
        QVERIFY(hero);
        auto* controller = qvariant_cast<QObject*>(hero->property("controller"));
        QVERIFY(controller);
        // The texture may take long to appear, hence a limit of 30 seconds instead of the usual
        // five. The wait ends as soon as it is there.
        QTRY_VERIFY_WITH_TIMEOUT(controller->property("hasTexture").toBool(), 30000);
        QTRY_VERIFY(controller->property("running").toBool());
        QTest::qWait(100);
        const QImage shot = m_view->grabWindow();
        QVERIFY(!shot.isNull());
        const QString folder = QString::fromLocal8Bit(qgetenv("ZENK_BUILD_DIR")) + "/test-output/ui_gallery";
        QVERIFY(QDir().mkpath(folder));
        // The platform name is part of the file name, so runs on different platforms do not
        // overwrite each other's picture.
        QVERIFY(shot.save(folder + "/gallery-" + QGuiApplication::platformName() + ".png"));
        // The smoke painted something where the icon is, with the shader on a GPU scene
        // graph and on the processor otherwise.
        const QPoint centre = centreOf(hero);
        QVERIFY(qAlpha(shot.pixel(centre)) > 0);
        // The item itself reports which way it draws, so the same test works with and without a
        // GPU. The software item must be hidden in one case and visible in the other.
        if (hero->property("usesShader").toBool()) {
            QQuickItem* shader = find(hero, "gemSmokeShader");
            QVERIFY(shader);
            QVERIFY2(shader->property("status").toInt() != 2, qPrintable(shader->property("log").toString()));
            QVERIFY(!find(hero, "gemSmokeSoftware")->isVisible());
        } else {
            QVERIFY(find(hero, "gemSmokeSoftware")->isVisible());
        }
    }
};

// The view needs a GUI application, which this macro creates before running the tests.
QTEST_MAIN(UiGalleryTest)
#include "tst_ui_gallery.moc"

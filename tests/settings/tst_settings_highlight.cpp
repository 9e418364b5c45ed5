// Where the search's tint lies and where the page scrolls for it: found a short while
// after the highlight starts, kept over its row as the pane lays itself out, the scroll
// kept within the content, and gone when the highlight clears, another pane loads or
// the row goes.
#include "FakeSettingsTimer.h"
#include "settings/SettingsSearch.h"
#include "settings/qml/SettingsHighlightPlacement.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QtTest>

using namespace zenk;

namespace {

// The scrolled content (frame) holding a column at (15, 10) that holds the pane (root)
// with one row named after the Zenk server port's anchor at y = 500.
struct Page {
    FakeSettingsTimers highlighterTimers;
    FakeSettingsTimers placementTimers;
    SettingsSearchHighlighter highlighter{highlighterTimers.factory()};
    QQuickItem frame;
    QQuickItem* column = new QQuickItem(&frame);
    QQuickItem* pane = new QQuickItem(column);
    QQuickItem* row = new QQuickItem(pane);
    SettingsHighlightPlacement placement{placementTimers.factory()};

    Page()
    {
        column->setParentItem(&frame);
        column->setPosition({15, 10});
        pane->setParentItem(column);
        row->setParentItem(pane);
        row->setObjectName(anchorName(SettingsSearchAnchor::advancedServerPort));
        row->setPosition({0, 500});
        row->setSize({300, 20});
        placement.setHighlighter(&highlighter);
        placement.setRoot(pane);
        placement.setFrame(&frame);
        placement.setViewHeight(200);
        placement.setContentHeight(1000);
    }
    FakeSettingsTimers::Timer* lookup() { return placementTimers.made.at(0); }
    FakeSettingsTimers::Timer* settle() { return placementTimers.made.at(1); }
    FakeSettingsTimers::Timer* clear() { return highlighterTimers.made.at(0); }
    void highlightAndFind()
    {
        highlighter.highlight(SettingsSearchAnchor::advancedServerPort);
        lookup()->fire();
    }
};

} // namespace

class SettingsHighlightTest : public QObject {
    Q_OBJECT
private slots:
    void theTintFollowsItsRowAndTheScrollSettles()
    {
        Page page;
        page.highlighter.highlight(SettingsSearchAnchor::advancedServerPort);
        QCOMPARE(page.lookup()->interval, SettingsHighlightPlacement::lookupDelay);
        QVERIFY(!page.placement.shown()); // the pane lays itself out first
        QVERIFY(page.lookup()->fire());
        QVERIFY(page.placement.shown());
        QCOMPARE(page.placement.tint(), QRectF(15 - 8, 510 - 4, 316, 28));
        QCOMPARE(page.placement.scrollTarget(), 510 + 10 - 100.0);
        QVERIFY(page.placement.following());

        // The pane grows above the row: tint and scroll follow, the scroll up to the end.
        page.row->setY(900);
        QCOMPARE(page.placement.tint().y(), 910 - 4.0);
        QCOMPARE(page.placement.scrollTarget(), 800.0);
        page.column->setX(40);
        QCOMPARE(page.placement.tint().x(), 40 - 8.0);
        page.row->setHeight(60);
        QCOMPARE(page.placement.tint().height(), 68.0);

        // Settled: the tint stays, the scroll is the user's again.
        QCOMPARE(page.settle()->interval, SettingsHighlightPlacement::settleTime);
        QVERIFY(page.settle()->fire());
        QVERIFY(page.placement.shown());
        QVERIFY(!page.placement.following());

        QVERIFY(page.clear()->fire());
        QVERIFY(!page.placement.shown());
    }

    void scrollStaysWithinTheContent_data()
    {
        QTest::addColumn<double>("rowY");
        QTest::addColumn<double>("viewHeight");
        QTest::addColumn<double>("contentHeight");
        QTest::addColumn<double>("scroll");
        QTest::newRow("middle") << 500.0 << 200.0 << 1000.0 << 420.0;
        QTest::newRow("near the top") << 20.0 << 200.0 << 1000.0 << 0.0;
        QTest::newRow("near the end") << 975.0 << 200.0 << 1000.0 << 800.0;
        QTest::newRow("content shorter than the view") << 100.0 << 600.0 << 400.0 << 0.0;
    }
    void scrollStaysWithinTheContent()
    {
        QFETCH(double, rowY);
        QFETCH(double, viewHeight);
        QFETCH(double, contentHeight);
        QFETCH(double, scroll);
        Page page;
        page.row->setY(rowY);
        page.placement.setViewHeight(viewHeight);
        page.placement.setContentHeight(contentHeight);
        page.highlightAndFind();
        QCOMPARE(page.placement.scrollTarget(), scroll);
    }

    // What hides the tint, and what a lookup finds then. A cleared highlight fades the
    // tint out over its row; the other ways remove it at once.
    void theTintGoes_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("fades");
        QTest::newRow("another pane loads") << "root" << false;
        QTest::newRow("the row goes") << "destroy" << false;
        QTest::newRow("the highlight clears") << "clear" << true;
        QTest::newRow("the row is not in the pane") << "rename" << false;
    }
    void theTintGoes()
    {
        QFETCH(QString, step);
        QFETCH(bool, fades);
        Page page;
        if (step == "rename") {
            page.row->setObjectName(QStringLiteral("somethingElse"));
            page.highlightAndFind();
            QVERIFY(!page.placement.shown());
            QVERIFY(!page.placement.tintVisible());
            QCOMPARE(page.placement.tintOpacity(), 0.0);
            return;
        }
        page.highlightAndFind();
        QVERIFY(page.placement.shown());
        QVERIFY(page.placement.tintVisible());
        QCOMPARE(page.placement.tintOpacity(), 1.0);
        const QRectF placed = page.placement.tint();
        QSignalSpy changes(&page.placement, &SettingsHighlightPlacement::placementChanged);
        if (step == "root") {
            QQuickItem other(&page.frame);
            page.placement.setRoot(&other);
            QVERIFY(!page.placement.shown());
            page.row->setY(50); // the old pane's row no longer moves the tint
            QCOMPARE(changes.size(), 1);
            page.placement.setRoot(nullptr);
        } else if (step == "destroy") {
            delete page.row;
            page.row = nullptr;
            QVERIFY(!page.placement.shown());
        } else {
            page.clear()->fire();
            QVERIFY(!page.placement.shown());
        }
        QVERIFY(!page.placement.following());
        QVERIFY(!page.settle()->isActive());
        QCOMPARE(page.placement.tintOpacity(), 0.0);
        QCOMPARE(page.placement.tintVisible(), fades);
        if (fades)
            QCOMPARE(page.placement.tint(), placed);

        // The next highlight of a row brings it back at full opacity.
        if (step != "root" && page.row) {
            page.highlightAndFind();
            QVERIFY(page.placement.tintVisible());
            QCOMPARE(page.placement.tintOpacity(), 1.0);
        }
    }

    // A highlight started while the pane it opened is loading is found in the new pane.
    void aWaitingLookupFindsTheRowInTheNewPane()
    {
        Page page;
        QQuickItem newPane(page.column);
        QQuickItem* row = new QQuickItem(&newPane);
        row->setObjectName(anchorName(SettingsSearchAnchor::mailPort));
        row->setPosition({0, 40});
        row->setSize({100, 20});
        page.highlighter.highlight(SettingsSearchAnchor::mailPort);
        page.placement.setRoot(&newPane);
        QVERIFY(page.lookup()->fire());
        QVERIFY(page.placement.shown());
        QCOMPARE(page.placement.target(), row);
        page.placement.setRoot(nullptr);
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    SettingsHighlightTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_highlight.moc"

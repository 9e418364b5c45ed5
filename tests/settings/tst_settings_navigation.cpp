// The settings window's frame: the history's stacks and the requests it posts, the
// sidebar's fixed list, its arrow keys and highlighted row, and hexadecimal colours.

#include "platform/AppEvents.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsPanelModel.h"
#include "settings/SettingsWindowModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace zenk;

namespace {

using Location = SettingsNavigationLocation;

Location at(const char* pane) { return {QString::fromLatin1(pane), std::nullopt}; }

QStringList panes(const QList<Location>& stack)
{
    QStringList names;
    for (const Location& location : stack)
        names << location.paneIdentifier;
    return names;
}

// What "ShowSettingsPanel" asked for, and whether the history was applying at that moment.
struct Requests {
    QStringList panels;
    QList<bool> applying;
    QMetaObject::Connection connection;
    Requests()
    {
        connection = QObject::connect(&AppEvents::shared(), &AppEvents::notified,
                                      [this](const QString& name, const QVariantMap& info) {
                                          if (name != QLatin1String("ShowSettingsPanel"))
                                              return;
                                          panels << info.value(QStringLiteral("panel")).toString();
                                          applying << SettingsNavigationHistory::shared().isApplyingNavigation();
                                      });
    }
    ~Requests() { QObject::disconnect(connection); }
};

} // namespace

class SettingsNavigationTest : public QObject {
    Q_OBJECT

private slots:
    void init() { SettingsNavigationHistory::shared().reset(); }

    void backAndForwardWalkTheStacks()
    {
        SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
        Requests requests;
        history.recordInitialLocation(at("a"));
        history.navigate(at("b"));
        history.navigate(at("c"));
        QCOMPARE(panes(history.backStack()), (QStringList{"a", "b"}));
        QCOMPARE(history.current()->paneIdentifier, QString("c"));
        QVERIFY(history.forwardStack().isEmpty());

        history.goBack();
        QCOMPARE(panes(history.backStack()), (QStringList{"a"}));
        QCOMPARE(history.current()->paneIdentifier, QString("b"));
        QCOMPARE(panes(history.forwardStack()), (QStringList{"c"}));
        history.goBack();
        QVERIFY(history.backStack().isEmpty());
        QCOMPARE(history.current()->paneIdentifier, QString("a"));
        QCOMPARE(panes(history.forwardStack()), (QStringList{"c", "b"}));
        QVERIFY(!history.canGoBack());
        history.goForward();
        QCOMPARE(panes(history.backStack()), (QStringList{"a"}));
        QCOMPARE(history.current()->paneIdentifier, QString("b"));
        QCOMPARE(panes(history.forwardStack()), (QStringList{"c"}));
        history.goForward();
        QCOMPARE(panes(history.backStack()), (QStringList{"a", "b"}));
        QCOMPARE(history.current()->paneIdentifier, QString("c"));
        QVERIFY(history.forwardStack().isEmpty());

        // Each move was shown through the request, synchronously and flagged as applying.
        QCOMPARE(requests.panels, (QStringList{"b", "a", "b", "c"}));
        QCOMPARE(requests.applying, (QList<bool>{true, true, true, true}));
        QVERIFY(!history.isApplyingNavigation());

        // At either end nothing moves and nothing is posted.
        history.goForward();
        QCOMPARE(requests.panels.size(), 4);
        QCOMPARE(history.current()->paneIdentifier, QString("c"));
    }

    void aRequestServedWhileApplyingIsNotRecorded()
    {
        // The shell's side: record unless the history itself is moving the window.
        SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
        const auto connection = connect(&AppEvents::shared(), &AppEvents::notified, this,
                                        [&history](const QString& name, const QVariantMap& info) {
                                            if (name == QLatin1String("ShowSettingsPanel") && !history.isApplyingNavigation())
                                                history.navigate({info.value("panel").toString(), std::nullopt});
                                        });
        history.recordInitialLocation(at("a"));
        history.navigate(at("b"));
        history.goBack();
        QCOMPARE(panes(history.forwardStack()), (QStringList{"b"}));
        QCOMPARE(history.current()->paneIdentifier, QString("a"));
        disconnect(connection);
    }

    void navigatingAndRecordingKeepWhatIsThere()
    {
        SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
        history.recordInitialLocation(at("a"));
        history.recordInitialLocation(at("z"));
        QCOMPARE(history.current()->paneIdentifier, QString("a"));
        history.navigate(at("b"));
        history.goBack();
        // The current location again: the forward stack survives.
        history.navigate(at("a"));
        QCOMPARE(panes(history.forwardStack()), (QStringList{"b"}));
        // A new place empties it.
        history.navigate(at("c"));
        QVERIFY(history.forwardStack().isEmpty());
        // The General pane and its integrations sub-page are two places.
        history.navigate({"general", std::nullopt});
        history.navigate({"general", GeneralSettingsDestination::integrations});
        QCOMPARE(history.backStack().last(), (Location{"general", std::nullopt}));
    }

    void applyingSetsTheGeneralSubPage()
    {
        SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
        SettingsWindowModel window;
        history.recordInitialLocation(at("php"));
        // The jump records once, however often it is made, and shows the sub-page each time.
        history.jump({"general", GeneralSettingsDestination::integrations});
        history.jump({"general", GeneralSettingsDestination::integrations});
        QCOMPARE(panes(history.backStack()), (QStringList{"php"}));
        QCOMPARE(GeneralSettingsRouter::shared().destinationName(), QString("integrations"));
        window.selectPane("general");
        QCOMPARE(window.pageTitle(), QString("Integrations"));
        history.goBack();
        QVERIFY(!GeneralSettingsRouter::shared().destination());
        history.goForward();
        QCOMPARE(window.integrationsDestination(), QString("integrations"));
    }

    void theSidebarListsNinePanesInThreeGroups()
    {
        QStringList identifiers;
        QStringList gapsAfter;
        for (const SettingsItem& item : SettingsPanelModel::items()) {
            identifiers << item.paneIdentifier;
            if (item.bottomSpacing)
                gapsAfter << item.label;
            QVERIFY(item.icon.isEmpty() != item.image.isEmpty());
        }
        QCOMPARE(identifiers, (QStringList{"general", "php", "nvm", "ai", "services", "lantaro", "shortcuts",
                                           "advanced", "about"}));
        QCOMPARE(gapsAfter, (QStringList{"General", "AI", "Sharing"}));
    }

    void arrowKeysWrapAroundTheList_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("requested");
        QTest::newRow("mails down: from index 0") << "mails" << int(Qt::Key_Down) << "php";
        QTest::newRow("mails up: wraps to the end") << "mails" << int(Qt::Key_Up) << "about";
        QTest::newRow("about down wraps") << "about" << int(Qt::Key_Down) << "general";
        QTest::newRow("general up wraps") << "general" << int(Qt::Key_Up) << "about";
        QTest::newRow("ai down") << "ai" << int(Qt::Key_Down) << "services";
        QTest::newRow("other key") << "ai" << int(Qt::Key_Left) << "";
    }

    void arrowKeysWrapAroundTheList()
    {
        QFETCH(QString, active);
        QFETCH(int, key);
        QFETCH(QString, requested);
        SettingsPanelModel sidebar;
        sidebar.setActiveItem(active);
        Requests requests;
        QCOMPARE(sidebar.handleKey(key), !requested.isEmpty());
        // The request is queued like a click: nothing is posted until the loop turns.
        QVERIFY(requests.panels.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(requests.panels, requested.isEmpty() ? QStringList{} : QStringList{requested});
        QCOMPARE(requests.applying, requested.isEmpty() ? QList<bool>{} : QList<bool>{false});
    }

    void theActiveRowIsThePagesPane_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QStringList>("highlighted");
        QTest::newRow("advanced") << "advanced" << QStringList{"Advanced"};
        QTest::newRow("mails: not in the list") << "mails" << QStringList{};
        QTest::newRow("general") << "general" << QStringList{"General"};
    }

    void theActiveRowIsThePagesPane()
    {
        QFETCH(QString, pane);
        QFETCH(QStringList, highlighted);
        SettingsWindowModel window;
        window.selectPane("php");
        window.selectPane(pane);
        SettingsPanelModel* sidebar = window.sidebar();
        QStringList active;
        for (int row = 0; row < sidebar->rowCount(); ++row) {
            const QModelIndex index = sidebar->index(row);
            if (sidebar->data(index, SettingsPanelModel::ActiveRole).toBool())
                active << sidebar->data(index, SettingsPanelModel::LabelRole).toString();
        }
        QCOMPARE(active, highlighted);
    }

    void hexColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("#FFF is white") << "#FFF" << "#FFFFFFFF";
        QTest::newRow("blanks, lower case, line break") << " #3b82f6\n" << "#FF3B82F6";
        QTest::newRow("RRGGBBAA") << "3B82F680" << "#803B82F6";
        QTest::newRow("three digits scale by 15") << "#08F" << "#FF0088FF";
        QTest::newRow("not hexadecimal") << "#GG0000" << "";
        QTest::newRow("five digits") << "#12345" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only #") << "#" << "";
        QTest::newRow("two #") << "##FFF" << "";
    }

    void hexColours()
    {
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QCOMPARE(SettingsPanelModel::hexColor(text), colour);
    }

    void hexColourComponents()
    {
        const auto translucent = colorFromHex("3B82F680");
        QVERIFY(translucent);
        QCOMPARE(translucent->alpha, 128.0 / 255.0);
        QCOMPARE(translucent->red, 0x3B / 255.0);
        QCOMPARE(colorFromHex(" #3b82f6\n"), colorFromHex("#3B82F6"));
    }

    void iconColoursByLabel()
    {
        QCOMPARE(SettingsPanelModel::iconColors("Shortcuts"), std::make_pair(QString("#FF3B82F6"), QString("#FF3B82F6")));
        // Any label the table does not name takes the grey pair, as "Advanced" does.
        QCOMPARE(SettingsPanelModel::iconColors("Advanced"), SettingsPanelModel::iconColors("Anything"));
        QCOMPARE(SettingsPanelModel::iconColors("Advanced").first, HexColor({0.7098, 0.7098, 0.7255, 1}).qmlName());
    }

    void paneIdentifiersAndTitles()
    {
        QStringList identifiers;
        for (const auto& pane : SettingsWindowModel::standardPanes())
            identifiers << pane.identifier;
        QCOMPARE(identifiers, (QStringList{"general", "php", "nvm", "ai", "lantaro", "mails", "dumps", "debug",
                                           "services", "shortcuts", "advanced", "about"}));
        SettingsWindowModel window;
        window.selectPane("debug");
        QCOMPARE(window.selectedTitle(), QString("Debugger"));
        QCOMPARE(window.pageTitle(), QString("Debug"));
        window.selectPane("mails");
        QCOMPARE(window.pageTitle(), QString("Mails"));
        window.selectPane("nvm");
        QCOMPARE(window.selectedTitle(), QString("Node"));
        QCOMPARE(window.pageTitle(), QString("JavaScript"));
        window.selectPane("shortcut");
        QCOMPARE(window.selectedPane(), QString("nvm"));
    }
};

QTEST_GUILESS_MAIN(SettingsNavigationTest)
#include "tst_settings_navigation.moc"

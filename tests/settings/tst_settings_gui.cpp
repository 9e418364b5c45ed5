// Every settings page in its frame, offscreen: no QML warning, the page's title, the
// highlighted sidebar row, the history buttons, and a search result that opens its pane
// and tints its row.

#include "FakeSettingsEnvironment.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsSearch.h"
#include "settings/SettingsWindowModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Settings_ViewsPlugin)

using namespace zenk;

namespace {

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QString textOf(QQuickItem* root, const QString& name)
{
    QQuickItem* item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

} // namespace

class SettingsGuiTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    QList<QQmlError> m_warnings;
    std::shared_ptr<FakeSettingsEnvironment> m_environment;

    struct Page {
        std::unique_ptr<SettingsWindowModel> model;
        std::unique_ptr<QQuickWindow> window;
        QQuickItem* root = nullptr;
        QMetaObject::Connection shell;
        // The page goes before the model it binds to.
        ~Page()
        {
            QObject::disconnect(shell);
            delete root;
        }
    };

    // The page frame in a window, with the shell's answer to "ShowSettingsPanel".
    std::unique_ptr<Page> makePage()
    {
        auto page = std::make_unique<Page>();
        page->model = std::make_unique<SettingsWindowModel>();
        SettingsWindowModel* model = page->model.get();
        page->shell = connect(&AppEvents::shared(), &AppEvents::notified, model,
                              [model](const QString& name, const QVariantMap& info) {
                                  if (name != QLatin1String("ShowSettingsPanel"))
                                      return;
                                  const QString pane = info.value("panel").toString();
                                  if (!SettingsNavigationHistory::shared().isApplyingNavigation())
                                      SettingsNavigationHistory::shared().navigate({pane, std::nullopt});
                                  model->selectPane(pane);
                              });
        QQmlComponent component(m_engine);
        component.setData("import Zenk.Settings.Views\nSettingsPageView {}", QUrl());
        QObject* object = component.createWithInitialProperties({{"model", QVariant::fromValue(model)}});
        page->root = qobject_cast<QQuickItem*>(object);
        if (!page->root) {
            qWarning() << component.errorString();
            return page;
        }
        page->window = std::make_unique<QQuickWindow>();
        page->window->resize(1000, 700);
        page->root->setParentItem(page->window->contentItem());
        page->root->setSize(QSizeF(1000, 700));
        page->window->show();
        return page;
    }

    void noWarnings()
    {
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(Paths::configRootPath());
        m_environment = std::make_shared<FakeSettingsEnvironment>();
        SettingsPanes::setEnvironment(m_environment);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings += w; });
    }

    void init() { SettingsNavigationHistory::shared().reset(); }

    void everyPaneLoadsInItsFrame_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("highlighted");
        QTest::addColumn<QString>("marker");
        QTest::newRow("general") << "general" << "General" << "general" << "generalPaths";
        QTest::newRow("mails") << "mails" << "Mails" << "" << "mailPort";
        QTest::newRow("debug") << "debug" << "Debug" << "" << "debuggerProfiler";
        QTest::newRow("shortcuts") << "shortcuts" << "Shortcuts" << "shortcuts" << "shortcutsTable";
        QTest::newRow("advanced") << "advanced" << "Advanced" << "advanced" << "advancedServerPort";
        QTest::newRow("about") << "about" << "About" << "about" << "aboutIcon";
        QTest::newRow("ai") << "ai" << "AI" << "ai" << "aiStudio";
        QTest::newRow("php: not contributed yet") << "php" << "PHP" << "php" << "panePlaceholder";
    }

    void everyPaneLoadsInItsFrame()
    {
        QFETCH(QString, pane);
        QFETCH(QString, title);
        QFETCH(QString, highlighted);
        QFETCH(QString, marker);
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane(pane);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QCOMPARE(textOf(page->root, "settingsPageTitle"), title);
        QQuickItem* found = findItem(page->root, marker);
        QVERIFY2(found && found->isVisible(), qPrintable(marker));
        QStringList active;
        for (const char* id : {"general", "php", "nvm", "ai", "services", "lantaro", "shortcuts", "advanced", "about"}) {
            QQuickItem* row = findItem(page->root, QStringLiteral("sidebarRow_") + QLatin1String(id));
            QVERIFY2(row, qPrintable(id));
            if (row->property("active").toBool())
                active << id;
        }
        QCOMPARE(active, highlighted.isEmpty() ? QStringList{} : QStringList{highlighted});
        // The first page shown is where the history starts.
        QCOMPARE(SettingsNavigationHistory::shared().current()->paneIdentifier, QString("general"));
        noWarnings();
    }

    void aSearchResultOpensItsPaneAndTintsTheRow()
    {
        auto page = makePage();
        QVERIFY(page->root);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QQuickItem* field = findItem(page->root, "settingsSearchField");
        QVERIFY(field);
        page->model->search()->setQuery("zenk server port");
        QTRY_VERIFY(findItem(page->root, "searchResult_0"));
        QVERIFY(!findItem(page->root, "settingsPaneList")->isVisible());
        QCOMPARE(findItem(page->root, "searchResult_0")->property("title").toString(), QString("Zenk Server Port"));
        QMetaObject::invokeMethod(page->model->search(), "open", Q_ARG(int, 0));
        QCOMPARE(page->model->selectedPane(), QString("advanced"));
        QCOMPARE(textOf(page->root, "settingsPageTitle"), QString("Advanced"));
        QTRY_VERIFY(findItem(page->root, "searchHighlight")->isVisible());
        QVERIFY(findItem(page->root, "settingsPaneList")->isVisible());
        // The history went one step and the back button is live.
        QVERIFY(findItem(page->root, "historyBack")->isEnabled());
        QVERIFY(!findItem(page->root, "historyForward")->isEnabled());
        QMetaObject::invokeMethod(findItem(page->root, "historyBack"), "clicked");
        QCOMPARE(page->model->selectedPane(), QString("general"));
        QVERIFY(findItem(page->root, "historyForward")->isEnabled());
        noWarnings();
    }

    void aPaneThatLaysItselfOutFillsTheArea()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + "/OwnPane.qml";
        QFile qml(file);
        QVERIFY(qml.open(QIODevice::WriteOnly));
        qml.write("import QtQuick\nRectangle { objectName: \"ownPane\"; color: \"gray\" }\n");
        qml.close();
        SettingsWindowModel::registerPaneContent("lantaro", QUrl::fromLocalFile(file), true);
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("lantaro");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QQuickItem* pane = findItem(page->root, "ownPane");
        QVERIFY(pane);
        QTRY_VERIFY(pane->height() > 600);
        QVERIFY(pane->width() > 700);
        QVERIFY(!findItem(page->root, "settingsScroll")->isVisible());
        QVERIFY(findItem(page->root, "sidebarRow_lantaro")->property("active").toBool());
        // Back to a framed pane: the frame's title bar again.
        page->model->selectPane("about");
        QVERIFY(findItem(page->root, "settingsScroll")->isVisible());
        QCOMPARE(textOf(page->root, "settingsPageTitle"), QString("About"));
        SettingsWindowModel::registerPaneContent("lantaro", {});
        noWarnings();
    }

    void aSidebarClickAsksTheShell()
    {
        auto page = makePage();
        QVERIFY(page->root);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QQuickItem* row = findItem(page->root, "sidebarRow_about");
        QVERIFY(row);
        const QPoint centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mouseClick(page->window.get(), Qt::LeftButton, {}, centre);
        // Queued: the shell's answer arrives on the next turn of the loop.
        QTRY_COMPARE(page->model->selectedPane(), QString("about"));
        QVERIFY(findItem(page->root, "sidebarRow_about")->property("active").toBool());
        noWarnings();
    }
};

QTEST_MAIN(SettingsGuiTest)
#include "tst_settings_gui.moc"

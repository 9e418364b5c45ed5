// The PHP pane in its frame, offscreen: with its versions model handed over it shows every
// catalogue version with its state, the update switch and the installer row with no QML
// warning; "Delete" brings up the alert the model picked; the search's PHP entries open
// the pane and tint their row.

#include "FakeSettingsEnvironment.h"
#include "SettingsPageHarness.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "runtimes/PhpConfigManager.h"
#include "runtimes/PhpLimitsModel.h"
#include "runtimes/PhpSettingsModel.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionManager.h"
#include "settings/RuntimePanes.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsSearch.h"
#include "settings/SettingsWindowModel.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Draws the PHP settings pane in a real window and compares what its items show with the state of
// the C++ models behind it. Set-up runs once: it writes stub PHP programs, hands the models to the
// pane registry and registers the pane's QML. Each test then builds its own page, reaches the pane
// and finds items by object name. The version objects and both models outlive a single test, so a
// test that changes them puts them back. Clean-up withdraws the models while they still exist.
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Settings_ViewsPlugin)

using namespace zenk;

namespace {

using test::findItem;

// The rows repeat the same object names, so the name is looked up inside its container. A missing
// item yields a text such as "<no phpVersionLabel in phpVersionRow_8.4>", and the failed
// comparison then says what was absent.
QString textIn(QQuickItem* root, const QString& container, const QString& name)
{
    QQuickItem* item = findItem(findItem(root, container), name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1 in %2>").arg(name, container);
}

// A missing item counts as hidden, so a negated check accepts both. isVisible() also takes the
// item's parents into account.
bool visibleIn(QQuickItem* root, const QString& container, const QString& name)
{
    QQuickItem* item = findItem(findItem(root, container), name);
    return item && item->isVisible();
}

// Dialogs live in the window's overlay, outside the page's tree.
QObject* findObject(QObject* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QObject* child : root->children()) {
        if (QObject* found = findObject(child, name))
            return found;
    }
    // Visual children need their own walk, because QQuickItem keeps them apart from the QObject
    // children. An item in both lists is merely visited twice.
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findObject(child, name))
                return found;
        }
    }
    return nullptr;
}

} // namespace

class SettingsPhpPaneTest : public QObject {
    Q_OBJECT

    QQmlEngine* m_engine = nullptr;
    // The registry gets plain pointers to these two models; the test object stays their owner.
    std::unique_ptr<PhpLimitsModel> m_limits;
    std::unique_ptr<PhpSettingsModel> m_php;
    QStringList m_opened;

    using Page = test::SettingsPage;
    std::unique_ptr<Page> makePage() { return test::makeSettingsPage(m_engine, QSize(1000, 900)); }

    // Any QML warning, from the engine or from an item (binding loops, failed assignments).
    void noWarnings()
    {
        // The macro returns from this helper and not from the test, which is enough as long as the
        // call comes last in a test. value(0) gives an empty string for an empty list, so building
        // the message needs no check.
        const QStringList warnings = test::takeQmlWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0)));
    }

private slots:
    void initTestCase()
    {
        // Stops the run before anything is written unless the home folder lies under the test
        // root, since the steps below create programs and set preferences.
        QVERIFY(qEnvironmentVariable("HOME").startsWith(test::testRoot()));
        // Nothing listens: the rows' and the installer's update checks fail at once.
        const QByteArray refused = "http://127.0.0.1:" + QByteArray::number(test::freePort());
        // Set before the models and pages exist, so that their first request already goes to the
        // closed port.
        for (const char* name : {"ZENK_PHP_DOWNLOAD_URL", "ZENK_PHP_UPDATE_API_URL", "ZENK_TORVANE_URL", "ZENK_TORVANE_API_URL"})
            qputenv(name, refused);
        // Both programs of 8.4 and 8.3 get an executable stub, which makes these two the installed
        // versions; the rest of the catalogue has none.
        for (const char* version : {"8.4", "8.3"}) {
            PhpVersion* php = PhpVersion::find(version);
            test::mustWriteFile(php->cliBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
            test::mustWriteFile(php->fpmBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
        }
        // 8.4 gets a full version number and 8.3 does not, which gives the two label forms
        // compared below.
        PhpVersion::find("8.4")->setInstalledVersion(QString("8.4.12"));
        // The active version is the one whose deletion must be refused in deleteShowsTheAlert().
        UserDefaults::setValue("activeVersion", "8.3");

        QDir().mkpath(Paths::configRootPath());
        SettingsPanes::setEnvironment(std::make_shared<FakeSettingsEnvironment>());
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        // Hooked up before the first page loads, so warnings from loading count too.
        test::collectQmlWarnings(*m_engine);

        m_limits = std::make_unique<PhpLimitsModel>([] { return QStringList{"8.4", "8.3"}; },
                                                    [] { return QStringLiteral("8.4"); }, timerDebouncers());
        // No site uses any version, which leaves being active as the reason to refuse a deletion.
        struct NoSites : PhpVersionSites {
            QList<Site> sitesUsing(const QString&) override { return {}; }
        };
        PhpSettingsModel::Hooks hooks;
        hooks.sites = std::make_shared<NoSites>();
        hooks.openFolder = [this](const QString& path) { m_opened << path; };
        hooks.trackEvent = [](const QString&) {};
        m_php = std::make_unique<PhpSettingsModel>(std::move(hooks));
        RuntimePanes::install(m_limits.get(), nullptr);
        RuntimePanes::installPhpSettings(m_php.get());
        // Ties the id that selectPane("php") takes to the QML shown for it.
        SettingsWindowModel::registerPaneContent("php", QUrl("qrc:/Zenk/Settings/Views/PhpPane.qml"));
    }

    void cleanupTestCase()
    {
        if (auto* timer = PhpConfigManager::restartTimer())
            timer->stop();
        PhpVersionManager::shared().stopUpdateChecks();
        // The content goes first and the models after it, so the pane cannot be built on a model
        // that has been withdrawn.
        SettingsWindowModel::registerPaneContent("php", {});
        RuntimePanes::installPhpSettings(nullptr);
        RuntimePanes::install(nullptr, nullptr);
    }

    void init()
    {
        // The history is shared by the whole process and would carry one test's pane into the
        // next.
        SettingsNavigationHistory::shared().reset();
        // Takes and drops leftover warnings, so a late one is not blamed on the next test.
        test::takeQmlWarnings();
    }

    // Every catalogue version has its row with the model's label and status; the switch
    // and the installer row stand below the table.
    void thePaneShowsTheVersions()
    {
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("php");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        // Only the last row of the list is waited for; the others must then be there at once.
        QTRY_VERIFY(findItem(page->root, "phpVersionRow_7.4"));
        for (const char* version : {"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"})
            QVERIFY2(findItem(page->root, QStringLiteral("phpVersionRow_") + version), version);

        // The brackets hold the installed number, or "-" when the version is installed but its
        // number is unknown. A version that is not installed has no brackets.
        QCOMPARE(textIn(page->root, "phpVersionRow_8.4", "phpVersionLabel"), QString("8.4 (8.4.12)"));
        QCOMPARE(textIn(page->root, "phpVersionRow_8.3", "phpVersionLabel"), QString("8.3 (-)"));
        QCOMPARE(textIn(page->root, "phpVersionRow_8.6", "phpVersionLabel"), QString("8.6"));
        QVERIFY(visibleIn(page->root, "phpVersionRow_8.4", "phpVersionInstalled"));
        QVERIFY(!visibleIn(page->root, "phpVersionRow_8.4", "phpVersionInstall"));
        QVERIFY(visibleIn(page->root, "phpVersionRow_8.6", "phpVersionInstall"));
        QVERIFY(!visibleIn(page->root, "phpVersionRow_8.6", "phpVersionInstalled"));
        QCOMPARE(findItem(page->root, "phpVersionsTable")->height(), 256.0);

        // An update found for 8.4 brings its button; its download replaces it with the bar.
        PhpVersion* php = PhpVersion::find("8.4");
        php->setUpdateAvailable(true);
        QTRY_VERIFY(visibleIn(page->root, "phpVersionRow_8.4", "phpVersionUpdate"));
        php->setDownloading(true);
        // The CLI program is the first of two downloads, hence "1/2" in the label below.
        php->setDownloadingCli(true);
        QTRY_VERIFY(visibleIn(page->root, "phpVersionRow_8.4", "phpVersionProgress"));
        QVERIFY(!visibleIn(page->root, "phpVersionRow_8.4", "phpVersionUpdate"));
        QCOMPARE(textIn(page->root, "phpVersionRow_8.4", "phpVersionProgressLabel"), QString("Downloading 1/2"));
        // find() hands out the shared object, so the flags are cleared for the tests that follow.
        php->setDownloading(false);
        php->setDownloadingCli(false);
        php->setUpdateAvailable(false);

        // A failure shows in its row.
        PhpVersion::find("8.6")->setFailure("Zenk couldn't install PHP 8.6: the download host answered HTTP 404.");
        QTRY_VERIFY(visibleIn(page->root, "phpVersionRow_8.6", "phpVersionFailure"));
        QCOMPARE(textIn(page->root, "phpVersionRow_8.6", "phpVersionFailure"),
                 QString("Zenk couldn't install PHP 8.6: the download host answered HTTP 404."));
        PhpVersion::find("8.6")->setFailure({});

        QVERIFY(findItem(page->root, "phpUpdateNotificationsSwitch"));
        // The installer's check got no answer: the row does not claim to be current.
        QTRY_VERIFY(textIn(page->root, "phpTorvaneInstaller", "rowHelpText").startsWith("Zenk couldn't check"));
        QVERIFY(!findItem(page->root, "phpTorvaneUpdate")->isVisible());
        noWarnings();
    }

    // "Delete" on the active version shows the refusal; its button only closes it.
    void deleteShowsTheAlert()
    {
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("php");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QTRY_VERIFY(findItem(page->root, "phpVersionRow_8.3"));
        m_php->menuAction("8.3", "delete");
        QObject* alert = nullptr;
        // The dialog may appear late, so the search is part of the retried expression and leaves
        // its result in the pointer for the checks below.
        QTRY_VERIFY((alert = findObject(page->window.get(), "phpVersionAlert")) && alert->property("visible").toBool());
        QCOMPARE(alert->property("title").toString(), QString("Cannot Delete Active Version"));
        QObject* button = findObject(page->window.get(), "phpVersionAlertButton");
        QVERIFY(button);
        QCOMPARE(button->property("text").toString(), QString("OK"));
        // A refusal offers one button: the cancel button exists but stays hidden.
        QVERIFY(!findObject(page->window.get(), "phpVersionAlertCancel")->property("visible").toBool());
        // Emitting the signal by name needs no mouse position in the offscreen window.
        QMetaObject::invokeMethod(button, "clicked");
        QTRY_VERIFY(!alert->property("visible").toBool());
        // Closing has to reach the model as well as the dialog, and the version must still be
        // installed afterwards.
        QVERIFY(!m_php->alertVisible());
        QVERIFY(PhpVersion::find("8.3")->isInstalled());
        noWarnings();
    }

    // The PHP entries of the search open the pane and tint their row.
    void aSearchResultTintsItsRow_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("row");
        // A query may be the whole title or its beginning: "Notify About PHP" has to find "Notify
        // About PHP Updates".
        QTest::newRow("versions") << "Available Versions" << "Available Versions" << "phpVersions";
        QTest::newRow("notifications") << "Notify About PHP" << "Notify About PHP Updates" << "phpUpdateNotifications";
        QTest::newRow("installer") << "Torvane Installer" << "Torvane Installer" << "phpTorvaneInstaller";
    }
    void aSearchResultTintsItsRow()
    {
        QFETCH(QString, query);
        QFETCH(QString, title);
        QFETCH(QString, row);
        auto page = makePage();
        QVERIFY(page->root);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        page->model->search()->setQuery(query);
        QTRY_VERIFY(findItem(page->root, "searchResult_0"));
        // open() takes a position, so the first result must be the expected one before it is
        // opened.
        QCOMPARE(findItem(page->root, "searchResult_0")->property("title").toString(), title);
        // Caller and receiver share a thread, so the call runs at once and the selected pane can
        // be compared without waiting.
        QMetaObject::invokeMethod(page->model->search(), "open", Q_ARG(int, 0));
        QCOMPARE(page->model->selectedPane(), QString("php"));
        QQuickItem* target = nullptr;
        QTRY_VERIFY((target = findItem(page->root, row)) && target->isVisible());
        QTRY_VERIFY(findItem(page->root, "searchHighlight")->isVisible());
        QCOMPARE(page->model->highlighter()->property("current").toString(), row);
        noWarnings();
    }
};

// Windows and items need a GUI application, which this macro creates.
QTEST_MAIN(SettingsPhpPaneTest)
#include "tst_settings_phppane.moc"

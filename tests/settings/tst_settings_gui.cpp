// Every settings page in its frame, offscreen: no QML warning, the page's title, the
// highlighted sidebar row, the history buttons, and a search result that opens its pane
// and tints its row.

#include "FakeIntegrationServices.h"
#include "FakeSettingsEnvironment.h"
#include "SettingsPageHarness.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "runtimes/NodeSettingsModel.h"
#include "runtimes/NodeVersion.h"
#include "runtimes/PhpConfigManager.h"
#include "runtimes/PhpLimitsModel.h"
#include "settings/IntegrationSettingsModel.h"
#include "settings/KeyboardShortcuts.h"
#include "settings/RuntimePanes.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsSearch.h"
#include "settings/SettingsWindowModel.h"
#include "sites/LocalCertificateAuthority.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <functional>
#include <tuple>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Settings_ViewsPlugin)

using namespace zenk;

using test::findItem;
using test::textOf;

class SettingsGuiTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    QList<QQmlError> m_warnings;
    std::shared_ptr<FakeSettingsEnvironment> m_environment;
    // The PHP and Node panes' models as the shell makes them, over stand-in runtimes: PHP 8.4
    // installed and the default, the user's shell bash, nvm there until a test says not.
    std::unique_ptr<PhpLimitsModel> m_php;
    std::unique_ptr<NodeSettingsModel> m_node;
    std::atomic<bool> m_hasNvm = true;
    std::atomic<int> m_nvmSetUps = 0;
    QSemaphore m_nvmSetUpMayEnd;
    QList<NodeVersionPtr> m_nodeLines;
    QStringList m_copied;

    using Page = test::SettingsPage;
    std::unique_ptr<Page> makePage() { return test::makeSettingsPage(m_engine, QSize(1000, 700)); }

    // Whether the visible tint's rectangle on the screen holds the whole of the row's.
    static bool tintCovers(QQuickItem* tint, QQuickItem* row)
    {
        if (!tint || !row || !tint->isVisible())
            return false;
        const QRectF tintRect = tint->mapRectToScene(QRectF(0, 0, tint->width(), tint->height()));
        const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        if (!tintRect.contains(rowRect))
            qWarning() << "the tint" << tintRect << "does not cover its row" << rowRect;
        return tintRect.contains(rowRect);
    }

    // Every warning the process reports while a test runs, whatever its category: Qt
    // Quick reports some faults of a view only this way (a component that cannot be made
    // says "Component is not ready", outside the engine's warnings and any qml category).
    static QStringList& loggedWarnings()
    {
        static QStringList warnings;
        return warnings;
    }
    static inline QtMessageHandler s_previousHandler = nullptr;
    static void logWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            loggedWarnings() << message;
        if (s_previousHandler)
            s_previousHandler(type, context, message);
    }

    void noWarnings()
    {
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
        QVERIFY2(loggedWarnings().isEmpty(), qPrintable(loggedWarnings().join('\n')));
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
        s_previousHandler = qInstallMessageHandler(logWarnings);

        m_php = std::make_unique<PhpLimitsModel>([] { return QStringList{"8.4"}; }, [] { return QStringLiteral("8.4"); },
                                                 timerDebouncers());
        NodeSettingsModel::Hooks hooks;
        hooks.userShell = [] { return std::optional<QString>("bash"); };
        hooks.userHasNvm = [this] { return m_hasNvm.load(); };
        hooks.installNvm = [this] {
            ++m_nvmSetUps;
            m_nvmSetUpMayEnd.acquire();
            m_hasNvm = true;
        };
        hooks.cachedVersions = [] { return QList<NodeVersionPtr>{}; };
        hooks.detectVersions = [this](std::function<void(const QList<NodeVersionPtr>&)> done) { done(m_nodeLines); };
        hooks.copyText = [this](const QString& text) { m_copied << text; };
        m_node = std::make_unique<NodeSettingsModel>(std::move(hooks));
        // nvm's answers for the installed line: 22.11.0 here, 22.12.0 released.
        NodeVersion::setQueryRunner([](const QString& command) {
            return command.startsWith("nvm version-remote") ? QStringLiteral("v22.12.0") : QStringLiteral("v22.11.0");
        });
        auto installed = std::make_shared<NodeVersion>("22.11.0");
        installed->setInstalled(true);
        m_nodeLines = {installed, std::make_shared<NodeVersion>("20.x")};
        RuntimePanes::install(m_php.get(), m_node.get());
        SettingsWindowModel::registerPaneContent("php", QUrl("qrc:/Zenk/Settings/Views/PhpPane.qml"));
        SettingsWindowModel::registerPaneContent("nvm", QUrl("qrc:/Zenk/Settings/Views/NodePane.qml"));
    }

    void cleanupTestCase()
    {
        if (auto* timer = PhpConfigManager::restartTimer())
            timer->stop();
        SettingsWindowModel::registerPaneContent("php", {});
        SettingsWindowModel::registerPaneContent("nvm", {});
        RuntimePanes::install(nullptr, nullptr);
        NodeVersion::setQueryRunner({});
    }

    void init()
    {
        SettingsNavigationHistory::shared().reset();
        m_warnings.clear();
        loggedWarnings().clear();
    }

    // No test may leave a warning behind, whether it looked for them or not.
    void cleanup() { noWarnings(); }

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
        QTest::newRow("php") << "php" << "PHP" << "php" << "phpMemoryLimit";
        QTest::newRow("nvm") << "nvm" << "JavaScript" << "nvm" << "nodeVersions";
        QTest::newRow("lantaro: not contributed yet") << "lantaro" << "Sharing" << "lantaro" << "panePlaceholder";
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

    // The Advanced pane's HTTPS section over a trust service of the test's (the real
    // certutil in a home of its own, no helper): a row per store with where the authority
    // is trusted or why not, and Remove trust taking it out again.
    void theAdvancedPaneSaysWhereTheAuthorityIsTrusted()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString kestro = folder.filePath("kestro");
        const QString home = folder.filePath("home");
        QVERIFY(LocalCertificateAuthority(kestro, "test").ensure());
        LocalAuthorityTrust::Setup setup;
        setup.tools.home = home;
        setup.tools.certutil = "/usr/bin/certutil";
        setup.tools.trustInSystem = [](const QByteArray&) -> std::expected<QString, QString> {
            return std::unexpected(QStringLiteral("no helper runs here"));
        };
        setup.tools.removeFromSystem = []() -> std::expected<void, QString> {
            return std::unexpected(QStringLiteral("no helper runs here"));
        };
        setup.authorityPath = kestro + "/CA/ZenkCASelfSigned.pem";
        setup.recordPath = kestro + "/CA/ZenkCATrust.json";
        setup.authorityFolder = kestro + "/CA";
        LocalAuthorityTrust trust(setup);
        SettingsPanes::setLocalAuthorityTrust(&trust);
        const auto restore = qScopeGuard([] { SettingsPanes::setLocalAuthorityTrust(nullptr); });

        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("advanced");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        // Shown, the pane looked: the authority is new, so it was put where it could be.
        QTRY_VERIFY_WITH_TIMEOUT(!trust.busy() && trust.state().hasAuthority, 30000);
        // The texts of every item of that name, in tree order (the rows of the Repeater).
        const auto texts = [&](const QString& name, const char* property) {
            QStringList found;
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                if (item->objectName() == name)
                    found << item->property(property).toString();
                for (QQuickItem* child : item->childItems())
                    walk(child);
            };
            walk(page->root);
            return found;
        };
        const auto rowTexts = [&](const char* property) { return texts("httpsStore", property); };
        const auto badges = [&] { return texts("httpsStoreBadge", "text"); };
        QTRY_COMPARE(rowTexts("label"), QStringList({trusttext::systemLabel, "Chromium and Chrome", "Firefox"}));
        QCOMPARE(badges(), QStringList({"Not trusted", "Trusted", "Not trusted"}));
        QCOMPARE(rowTexts("helpText"), QStringList({trusttext::helperRefused("no helper runs here"), home + "/.pki/nssdb",
                                                    trusttext::noFirefoxProfile}));
        QVERIFY(textOf(page->root, "httpsSummary").startsWith("Where Zenk's local certificate authority (Zenk Local "));
        QQuickItem* trustAgain = findItem(page->root, "trustAgainButton");
        QQuickItem* remove = findItem(page->root, "removeTrustButton");
        QVERIFY(trustAgain && trustAgain->property("enabled").toBool());
        QVERIFY(remove && remove->property("enabled").toBool());
        const QString screenshots = qEnvironmentVariable("ZENK_BUILD_DIR") + "/test-output/settings_gui";
        QDir().mkpath(screenshots);
        page->window->grabWindow().save(screenshots + "/advanced-https.png");

        QMetaObject::invokeMethod(remove, "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!trust.busy(), 30000);
        QTRY_COMPARE(badges(), QStringList({"Not trusted", "Not trusted", "Not trusted"}));
        QCOMPARE(rowTexts("helpText").mid(0, 2),
                 QStringList({"Zenk's helper did not remove it: no helper runs here", trusttext::removed}));
        QVERIFY(!remove->property("enabled").toBool());
        QVERIFY(trustAgain->property("enabled").toBool());
        noWarnings();
    }

    // The Shortcuts pane's column titles over its list, and a recorder per shortcut.
    void theShortcutsPaneShowsItsTitlesAndRows()
    {
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("shortcuts");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QQuickItem* titles = findItem(page->root, "shortcutsHeader");
        QVERIFY(titles && titles->isVisible());
        QStringList texts;
        for (QQuickItem* child : titles->childItems())
            texts << child->property("text").toString();
        QCOMPARE(texts, (QStringList{"Type", "Shortcut"}));
        QQuickItem* list = findItem(page->root, "shortcutsList");
        QVERIFY(list);
        QCOMPARE(list->property("count").toInt(), int(KeyboardShortcuts::names().size()));
        // The first row sits below the titles.
        QQuickItem* first = nullptr;
        QTRY_VERIFY((first = findItem(page->root, "recorder_" + KeyboardShortcuts::names().first())));
        QVERIFY(first->isVisible());
        QVERIFY(first->mapToScene(QPointF(0, 0)).y() >= titles->mapToScene(QPointF(0, titles->height())).y());

        // No desktop binding here (the shell has not said there is one): the pane says so
        // and shows the command to bind in the desktop's keyboard settings.
        QQuickItem* note = findItem(page->root, "shortcutsDesktopNote");
        QVERIFY(note && note->isVisible());
        QVERIFY(note->property("text").toString().contains("keyboard settings"));
        QQuickItem* command = findItem(page->root, "command_" + KeyboardShortcuts::names().first());
        QVERIFY(command && command->isVisible());
        QCOMPARE(command->property("text").toString(), "Zenk zenk://shortcut/" + KeyboardShortcuts::names().first());
        // Where the desktop binds them, neither shows.
        ShortcutsModel::setDesktopBinding([] { return true; });
        ShortcutsModel::desktopBindingKnown();
        QTRY_VERIFY(!note->isVisible());
        QVERIFY(!command->isVisible());
        ShortcutsModel::setDesktopBinding({});
        ShortcutsModel::desktopBindingKnown();
        noWarnings();
    }

    // The intro card draws its picture when the pane names one that is shipped, else its
    // symbol.
    void introCardsDrawTheirPictureOrSymbol_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<bool>("picture");
        QTest::newRow("general") << "general" << true;
        QTest::newRow("php") << "php" << true;
        QTest::newRow("advanced") << "advanced" << false;
        QTest::newRow("ai") << "ai" << false;
    }
    void introCardsDrawTheirPictureOrSymbol()
    {
        QFETCH(QString, pane);
        QFETCH(bool, picture);
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane(pane);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QQuickItem* image = nullptr;
        QTRY_VERIFY((image = findItem(page->root, "introPicture")));
        QQuickItem* symbol = findItem(page->root, "introSymbol");
        QVERIFY(symbol);
        QCOMPARE(image->isVisible(), picture);
        QCOMPARE(symbol->isVisible(), !picture);
        if (picture) {
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
            QCOMPARE(image->width(), 26.0);
        } else {
            QVERIFY(!symbol->property("name").toString().isEmpty());
        }
        noWarnings();
    }

    // The limits read from php.ini show in the fields; a value typed into a version's field
    // reaches its model key by key and is written on Return.
    void thePhpPaneBindsTheLimits()
    {
        const QString ini = PhpConfigManager::phpIniPath("8.4");
        QDir().mkpath(QFileInfo(ini).path());
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("memory_limit = 256M\nupload_max_filesize = 20M\npost_max_size = 20M\n");
        file.close();
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("php");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QTRY_COMPARE(textOf(page->root, "phpMemoryLimitField"), QString("256"));
        QCOMPARE(textOf(page->root, "phpUploadSizeField"), QString("20"));
        QCOMPARE(findItem(page->root, "phpMemoryLimitField")->property("placeholderText").toString(), QString("Megabytes"));
        QVERIFY(!findItem(page->root, "phpMemoryLimit_8.4"));

        // Expanded, the row of 8.4 with its own field.
        QQuickItem* header = findItem(findItem(page->root, "phpMemoryLimitDisclosure"), "disclosureHeader");
        QVERIFY(header);
        QMetaObject::invokeMethod(header, "clicked");
        QTRY_VERIFY(findItem(page->root, "phpMemoryLimit_8.4"));
        QQuickItem* field = findItem(findItem(page->root, "phpMemoryLimit_8.4"), "field");
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), QString("256"));
        field->forceActiveFocus();
        QTest::keySequence(page->window.get(), QKeySequence::SelectAll);
        for (const char key : {'5', '1', '2'})
            QTest::keyClick(page->window.get(), key);
        QCOMPARE(m_php->memoryOf("8.4")->text(), QString("512"));
        QCOMPARE(PhpConfigManager::readLimits("8.4").first, QString("256"));
        QTest::keyClick(page->window.get(), Qt::Key_Return);
        QCOMPARE(PhpConfigManager::readLimits("8.4").first, QString("512"));
        QTRY_COMPARE(textOf(page->root, "phpMemoryLimitField"), QString("512"));
        if (auto* timer = PhpConfigManager::restartTimer())
            timer->stop();
        noWarnings();
    }

    // The versions page lists the lines with the state the model gives each row.
    void theNodePaneListsTheLines()
    {
        m_hasNvm = true;
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("nvm");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QTRY_VERIFY(findItem(page->root, "nodeVersionsTable") && findItem(page->root, "nodeVersionsTable")->isVisible());
        QVERIFY(!findItem(page->root, "nodeNvmPage")->isVisible());
        QCOMPARE(textOf(findItem(page->root, "nodeVersionRow_0"), "nodeVersionLabel"), QString("22 (22.11.0)"));
        QCOMPARE(textOf(findItem(page->root, "nodeVersionRow_1"), "nodeVersionLabel"), QString("20"));
        // The installed line was checked when it came into view and has an update.
        QTRY_VERIFY(findItem(findItem(page->root, "nodeVersionRow_0"), "nodeRowButton_Update")->isVisible());
        QVERIFY(findItem(findItem(page->root, "nodeVersionRow_1"), "nodeRowButton_Install")->isVisible());
        QVERIFY(!findItem(findItem(page->root, "nodeVersionRow_1"), "nodeRowButton_Update")->isVisible());
        noWarnings();
    }

    // Without nvm the page offers to set it up; the set-up runs on the worker while the page
    // shows it is busy, a second click starts nothing, and afterwards the versions show.
    void installNvmIsBusyAndIgnoresASecondClick()
    {
        m_hasNvm = false;
        m_nvmSetUps = 0;
        auto page = makePage();
        QVERIFY(page->root);
        page->model->selectPane("nvm");
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        QTRY_VERIFY(findItem(page->root, "nodeNvmPage")->isVisible());
        QVERIFY(!findItem(page->root, "nodeVersionsPage")->isVisible());
        QVERIFY(textOf(page->root, "nodeNvmText").startsWith("Zenk allows you to easily manage multiple versions of Node.js"));
        QQuickItem* button = findItem(page->root, "installNvmButton");
        QVERIFY(button && button->isVisible() && button->isEnabled());
        QVERIFY(!findItem(page->root, "installNvmBusy")->isVisible());

        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseClick(page->window.get(), Qt::LeftButton, {}, centre);
        QVERIFY(m_node->installingNvm());
        QVERIFY(findItem(page->root, "installNvmBusy")->isVisible());
        QVERIFY(!button->isEnabled());
        QTest::mouseClick(page->window.get(), Qt::LeftButton, {}, centre);
        m_node->installNvm();
        QTRY_COMPARE(m_nvmSetUps.load(), 1);
        QTest::qWait(50);
        QCOMPARE(m_nvmSetUps.load(), 1);

        m_nvmSetUpMayEnd.release();
        QTRY_VERIFY(findItem(page->root, "nodeVersionsPage")->isVisible());
        QTRY_VERIFY(findItem(page->root, "nodeVersionsTable")->isVisible());
        QVERIFY(!m_node->installingNvm());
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
        QTest::qWait(400);
        QVERIFY(tintCovers(findItem(page->root, "searchHighlight"), findItem(page->root, "advancedServerPort")));
        QVERIFY(findItem(page->root, "settingsPaneList")->isVisible());
        // The history went one step and the back button is live.
        QVERIFY(findItem(page->root, "historyBack")->isEnabled());
        QVERIFY(!findItem(page->root, "historyForward")->isEnabled());
        QMetaObject::invokeMethod(findItem(page->root, "historyBack"), "clicked");
        QCOMPARE(page->model->selectedPane(), QString("general"));
        QVERIFY(findItem(page->root, "historyForward")->isEnabled());
        noWarnings();
    }

    // The PHP and Node search entries open their pane and tint their row.
    void aRuntimeSearchResultTintsItsRow_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("row");
        QTest::newRow("memory limit") << "memory_limit" << "Memory Limit" << "php" << "phpMemoryLimit";
        QTest::newRow("upload size") << "upload_max_filesize" << "Max File Upload Size" << "php" << "phpUploadSize";
        QTest::newRow("node versions") << "nvm" << "Node.js Versions" << "nvm" << "nodeVersions";
    }
    void aRuntimeSearchResultTintsItsRow()
    {
        QFETCH(QString, query);
        QFETCH(QString, title);
        QFETCH(QString, pane);
        QFETCH(QString, row);
        m_hasNvm = true;
        auto page = makePage();
        QVERIFY(page->root);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        page->model->search()->setQuery(query);
        QTRY_VERIFY(findItem(page->root, "searchResult_0"));
        QCOMPARE(findItem(page->root, "searchResult_0")->property("title").toString(), title);
        QMetaObject::invokeMethod(page->model->search(), "open", Q_ARG(int, 0));
        QCOMPARE(page->model->selectedPane(), pane);
        QQuickItem* target = nullptr;
        QTRY_VERIFY((target = findItem(page->root, row)) && target->isVisible());
        QTRY_VERIFY(findItem(page->root, "searchHighlight")->isVisible());
        QCOMPARE(page->model->highlighter()->property("current").toString(), row);
        // The tint lies over its row once the pane has settled, wherever layout moved it.
        QTest::qWait(400);
        QVERIFY(tintCovers(findItem(page->root, "searchHighlight"), target));
        noWarnings();
    }

    // Without the services the page names the missing wiring; with them it lists the
    // accounts and runs the chooser.
    void theIntegrationsPage()
    {
        auto page = makePage();
        QVERIFY(page->root);
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        SettingsPanes::shared().general()->openIntegrations();
        QTRY_COMPARE(textOf(page->root, "settingsPageTitle"), QString("Integrations"));
        QTRY_VERIFY(findItem(page->root, "integrationsUnavailable")->isVisible());
        QCOMPARE(textOf(page->root, "integrationsUnavailable"), IntegrationSettings::missingText());

        FakeIntegrationServices services;
        const IntegrationAccount brennock{QUuid::createUuid(), "brennock", "B", "b@x.test", std::nullopt};
        services.list = {brennock, {QUuid::createUuid(), "torvane-cloud", "C", "", QString("Acme")}};
        services.renew = {brennock.id};
        IntegrationSettings::install(&services);
        QQuickItem* pageItem = nullptr;
        QTRY_VERIFY((pageItem = findItem(page->root, "integrationsPage")) && pageItem->isVisible());
        QVERIFY(!findItem(page->root, "integrationsUnavailable")->isVisible());
        const auto allNamed = [](QQuickItem* root, const QString& name) {
            QList<QQuickItem*> out;
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                if (item->objectName() == name)
                    out << item;
                for (QQuickItem* child : item->childItems())
                    walk(child);
            };
            walk(root);
            return out;
        };
        QTRY_COMPARE(allNamed(page->root, "integrationAccount").size(), 2);
        const QList<QQuickItem*> accounts = allNamed(page->root, "integrationAccount");
        QCOMPARE(accounts.at(0)->property("text").toString(), QString("b@x.test"));
        QCOMPARE(accounts.at(1)->property("text").toString(), QString("Acme"));
        const QList<QQuickItem*> reconnects = allNamed(page->root, "integrationReconnect");
        QCOMPARE(reconnects.size(), 2);
        QVERIFY(reconnects.at(0)->property("visible").toBool());
        QVERIFY(!reconnects.at(1)->property("visible").toBool());

        QMetaObject::invokeMethod(findItem(page->root, "connectService"), "clicked");
        QObject* chooser = nullptr;
        for (QObject* o : pageItem->findChildren<QObject*>("integrationChooser"))
            chooser = o;
        QVERIFY(chooser);
        QTRY_VERIFY(chooser->property("visible").toBool());
        // The chooser's content is drawn in the window's overlay.
        QQuickItem* overlay = page->window->contentItem();
        QTRY_VERIFY(findItem(overlay, "chooseCloud") && findItem(overlay, "chooseCloud")->isVisible());
        // Each tile shows its service's picture; only Lantaro's is tinted like text.
        for (const auto& [tile, picture, tinted] : {std::tuple{"chooseBrennock", "BrennockIcon.svg", false},
                                                     std::tuple{"chooseCloud", "TorvaneCloudIcon.svg", false},
                                                     std::tuple{"chooseLantaro", "LantaroIcon.svg", true}}) {
            const QVariant icon = findItem(overlay, tile)->property("icon");
            const QMetaObject* meta = icon.metaType().metaObject();
            QVERIFY2(meta, tile);
            const QUrl source = meta->property(meta->indexOfProperty("source")).readOnGadget(icon.constData()).toUrl();
            const QColor color = meta->property(meta->indexOfProperty("color")).readOnGadget(icon.constData()).value<QColor>();
            QVERIFY2(source.isLocalFile() && source.fileName() == picture && QImage(source.toLocalFile()).width() > 0,
                     qPrintable(source.toString()));
            QCOMPARE(color.alpha() != 0, tinted);
        }
        QMetaObject::invokeMethod(findItem(overlay, "chooseCloud"), "clicked");
        QTRY_VERIFY(findItem(overlay, "integrationWaiting")->isVisible());
        QCOMPARE(services.calls.last(), QString("connectCloud"));
        emit services.cloudSignInChanged(IntegrationSignIn::error, "denied");
        QTRY_VERIFY(findItem(overlay, "integrationConnectionError")->isVisible());
        QCOMPARE(textOf(overlay, "integrationConnectionError"), QString("denied"));
        QVERIFY(findItem(overlay, "chooseLantaro")->isVisible());
        QMetaObject::invokeMethod(findItem(overlay, "integrationChooserClose"), "clicked");
        QTRY_VERIFY(!chooser->property("visible").toBool());
        IntegrationSettings::install(nullptr);
        QTRY_VERIFY(findItem(page->root, "integrationsUnavailable")->isVisible());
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

// Every window of the application as the application makes it, through the shell's window
// host on an X server with the xcb platform: the onboarding steps, the sites window in grid
// and list with a selected site's inspector, the Insights window's empty states, the mail
// window before the first mail and with a mail selected, the log window with entries, and
// the settings window, each in light and in dark. A PNG of each goes to the build's
// test-output/screens folder (test-output/screens/scale2 when QT_SCALE_FACTOR is 2). No QML
// warning may appear; each picture is drawn at the screen's scale, is not one flat colour,
// and is dark in the dark appearance and light in the light one. Every shown button is
// reached with Tab and one without words has an accessible name; the toolbars of the
// Insights, mail and log windows show symbols, not words.
#include "FakeDumpsWindowEnvironment.h"
#include "FakeOnboardingEnvironment.h"
#include "SitesWindowFixture.h"

#include "LogViewerShell.h"
#include "MailWindowActions.h"
#include "MailWindowContent.h"
#include "OnboardingFlowModel.h"
#include "QuickWindowHost.h"
#include "SitesWindowShell.h"
#include "SitesWindowSlots.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/mail/MailViewModel.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"
#include "desktop/AppWindows.h"
#include "desktop/Appearance.h"
#include "shell/AppDumpsWindowEnvironment.h"
#include "shell/MainMenuModel.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindowModel.h"
#include "tests/settings/FakeSettingsEnvironment.h"
#include "shell/qml/AppearancePalette.h"
#include "ui/DesktopLook.h"
#include "ui/rules/SegmentedPickerRules.h"
#include "sites/SitesHooks.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#ifdef ZENK_TEST_SITE_INSPECTOR
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "siteswindow/inspector/SiteInspectorModel.h"
#endif

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>


Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindowPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_LogsWindowPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_MailWindowPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_InsightsWindowPlugin)
#ifdef ZENK_TEST_SITE_INSPECTOR
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindow_InspectorPlugin)
#endif

using namespace zenk;
using zenk::test::findVisible;

namespace {

// The empty states' picture is on screen and loaded (Image.Ready).
bool blursShown(QQuickWindow* window)
{
    QQuickItem* blurs = findVisible(window->contentItem(), QStringLiteral("blurs"));
    return blurs && blurs->property("status").toInt() == 1;
}

QString describe(QQuickItem* item)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName(), item->property("text").toString());
}

// True for the rows of a list: the list takes Tab, its arrow keys move between the rows.
bool isListRow(const QQuickItem* item)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickItemView"))
            return true;
    return false;
}

// True for what lies in a toolbar: a ToolBar, or an item named as one ("logToolbar").
bool inToolbar(const QQuickItem* item)
{
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickToolBar") || up->objectName().endsWith(QLatin1String("Toolbar")))
            return true;
    return false;
}

// What keyboard and screen-reader users miss among the shown, enabled buttons: a button
// that shows no words (an icon, or a single sign) without an accessible name, a button
// Tab does not reach (outside a list), and, where `symbolsOnly`, a toolbar button that
// shows words.
void collectControlFaults(QQuickItem* item, bool symbolsOnly, QStringList& faults)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickAbstractButton") && item->isEnabled()) {
        const QString text = item->property("text").toString().trimmed();
        constexpr int iconOnly = 0; // AbstractButton.IconOnly
        const bool showsWords = item->property("display").toInt() != iconOnly && text.size() > 1;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (!showsWords && name.trimmed().isEmpty())
            faults << describe(item) + QStringLiteral(" has no accessible name");
        if (!isListRow(item) && !(Qt::FocusPolicy(item->property("focusPolicy").toInt()) & Qt::TabFocus))
            faults << describe(item) + QStringLiteral(" is not reached with Tab");
        if (symbolsOnly && item->inherits("QQuickToolButton") && showsWords && inToolbar(item))
            faults << describe(item) + QStringLiteral(" shows words instead of its symbol");
    }
    for (QQuickItem* child : item->childItems())
        collectControlFaults(child, symbolsOnly, faults);
}

// The mean lightness (0 … 1) of a picture outside `ignored`, and how many distinct colours a
// sample of it has.
double meanLightness(const QImage& image, const QRect& ignored = {})
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            if (ignored.contains(x, y))
                continue;
            sum += QColor(image.pixel(x, y)).lightnessF();
            ++n;
        }
    return n ? sum / n : 0;
}

int sampledColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// How well a label's letters read on the fill behind them, as drawn: the fill is the
// colour just inside the label's leading padding, the letters the pixel of the text area
// least like it (a thin font's stems reach their full colour).
double drawnContrast(const QImage& image, QQuickItem* label, qreal scale)
{
    const QRectF box(label->mapToScene(QPointF(0, 0)) * scale, label->size() * scale);
    const QColor fill = image.pixelColor(QPointF(box.left() + 3 * scale, box.center().y()).toPoint());
    const QRect letters = QRectF(box.left() + label->property("leftPadding").toReal() * scale, box.top() + scale,
                                 box.width() - (label->property("leftPadding").toReal()
                                                + label->property("rightPadding").toReal()) * scale,
                                 box.height() - 2 * scale)
                              .toRect()
                              .intersected(image.rect());
    double best = 1;
    for (int y = letters.top(); y <= letters.bottom(); ++y)
        for (int x = letters.left(); x <= letters.right(); ++x)
            best = std::max(best, palette::contrastRatio(image.pixelColor(x, y), fill));
    return best;
}

void addThemes()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

} // namespace

class ScreensTest : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;
    SettingsWindowModel m_settings;
    std::shared_ptr<FakeSettingsEnvironment> m_settingsEnvironment;
    MainMenuModel m_menu;
    RecordingStudioOrchestrator m_orchestrator;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<SitesViewModel> m_sites;
    sitewindowtest::Recorder m_rec;
    std::shared_ptr<test::FakeOnboardingEnvironment> m_onboarding = std::make_shared<test::FakeOnboardingEnvironment>();
    test::FakeDumpsWindowEnvironment m_dumps;
    std::unique_ptr<AppearancePalette> m_palette;
    std::unique_ptr<QuickWindowHost> m_host;
    QString m_shots;
    QString m_logSite;

    QQuickWindow* open(AppWindow which)
    {
        if (!m_host->exists(which))
            m_host->create(which, true);
        m_host->makeKeyAndOrderFront(which);
        QQuickWindow* window = m_host->window(which);
        if (window && !QTest::qWaitForWindowExposed(window))
            return nullptr;
        // The settings window is its own content; the others' is made while they show.
        if (which != AppWindow::settings && !test::waitFor([&] { return m_host->content(which) != nullptr; }, 30000))
            return nullptr;
        return window;
    }

    void useTheme(const QString& theme)
    {
        Appearance::shared().setTheme(theme);
        QCOMPARE(Appearance::shared().dark(), theme == QLatin1String("dark"));
    }

    // Saves the window's picture as "<name>-<theme>.png" and checks that it is drawn, dark
    // in the dark appearance unless the window keeps its own light look.
    // `ownColours`: an item that shows content in its own colours (a mail's HTML), left out
    // of the lightness check.
    void shoot(QQuickWindow* window, const QString& name, const QString& theme, bool followsAppearance = true,
               QQuickItem* ownColours = nullptr)
    {
        // The controls of the first-run, Insights, mail and log windows are named and
        // reached with Tab, and the toolbars of the last three show symbols, not words.
        const QString windowName = name.section('-', 0, 0);
        if (windowName != QLatin1String("sites") && windowName != QLatin1String("settings")) {
            QStringList faults;
            collectControlFaults(window->contentItem(), windowName != QLatin1String("onboarding"), faults);
            QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(":\n") + faults.join('\n')));
        }
        // Let fades, switches and the polish of the layouts end first.
        QTest::qWait(700);
        const QImage image = window->grabWindow();
        QVERIFY2(!image.isNull(), qPrintable(name));
        const QString file = m_shots + "/" + name + "-" + theme + ".png";
        QVERIFY2(image.save(file), qPrintable(file));
        const qreal scale = window->devicePixelRatio();
        QCOMPARE(scale, qEnvironmentVariableIntValue("QT_SCALE_FACTOR") > 1 ? 2.0 : 1.0);
        QCOMPARE(image.size(), window->size() * scale);
        QVERIFY2(sampledColours(image) > 8, qPrintable(file + " is nearly one flat colour"));
        QRect ignored;
        if (ownColours)
            ignored = QRectF(ownColours->mapToScene(QPointF(0, 0)) * scale, ownColours->size() * scale).toRect();
        const double lightness = meanLightness(image, ignored);
        if (theme == QLatin1String("dark") && followsAppearance)
            QVERIFY2(lightness < 0.45, qPrintable(QStringLiteral("%1 is light: %2").arg(file).arg(lightness)));
        else
            QVERIFY2(lightness > 0.55, qPrintable(QStringLiteral("%1 is dark: %2").arg(file).arg(lightness)));
    }

    void prepareSites()
    {
        sitewindowtest::quietSitesHooks();
        m_state = std::make_unique<AppState>(std::make_shared<sitewindowtest::QuietEffects>(), m_orchestrator);
        m_sites = std::make_unique<SitesViewModel>();
        m_sites->setInspectorDelay(0);
        const QString root = QDir::homePath() + "/fixture";
        for (const char* name : {"blog", "shop", "api", "docs", "wiki"})
            sitewindowtest::makeFolder(root + "/Sites/" + name);
        test::mustWriteFile(root + "/Sites/docs/.nvmrc", "v20.11.0\n");
        QVERIFY(sitewindowtest::makeLink(root + "/Sites/shop", root + "/Links/shop-alias"));
        test::mustWriteFile(Paths::kestroConfigPath() + "config.json",
                            QString("{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"%1\",\"%2\"]}")
                                .arg(root + "/Sites", root + "/Links")
                                .toUtf8());
        test::mustWriteFile(Paths::kestroConfigPath() + "Certificates/api.test.crt", "certificate");
        m_state->setCustomSiteGroups({{"Favorites", {root + "/Sites/blog/"}}});
        const QString home = QDir::homePath();
        AppWindowContents::registerContent(AppWindow::sites, {sitesWindowComponent(), [this, home] {
                                                                  SitesWindowServices services;
                                                                  services.reload = [this](bool keeping) {
                                                                      m_sites->loadSites(keeping, false);
                                                                  };
                                                                  return static_cast<QObject*>(new SitesWindowModel(
                                                                      *m_sites, *m_state, services,
                                                                      sitewindowtest::recordingServices(m_rec, home)));
                                                              }});
#ifdef ZENK_TEST_SITE_INSPECTOR
        SitesWindowSlots::registerInspector({QUrl("qrc:/Zenk/SitesWindow/Inspector/SiteInspectorView.qml"), [this] {
                                                 return static_cast<QObject*>(
                                                     new SiteInspectorModel(m_sites.get(), m_state.get()));
                                             }});
        SitesWindowSlots::registerDashboard({QUrl("qrc:/Zenk/SitesWindow/Inspector/ApplicationsDashboardView.qml"), [this] {
                                                 return static_cast<QObject*>(
                                                     new ApplicationsDashboardModel(m_sites.get(), m_state.get()));
                                             }});
#endif
    }

    void prepareLogs()
    {
        QVERIFY(test::installDebianPhpAs(Paths::binPath(), "82"));
        m_logSite = QDir::homePath() + "/fixture/Sites/shop";
        const QString source = test::sourceDir() + "/tests/logs/fixtures/site";
        test::mustCopyFiles(source, m_logSite);
        QFile newest(m_logSite + "/storage/logs/torvane-2026-03-01.log");
        QVERIFY(newest.open(QIODevice::ReadWrite));
        QVERIFY(newest.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        registerLogViewerWindow();
    }

    static StoredMail mail(const QString& id, const QString& subject, const QString& from, int minutesAgo)
    {
        StoredMail m;
        m.id = id;
        m.messageId = id + "@shop.test";
        m.subject = subject;
        m.mailbox = "Shop";
        m.date = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
        m.addresses = {{"orders@shop.test", "Shop", "from"}, {from, "", "to"}};
        m.text = "Hello,\n\nThank you for your order.\n";
        m.html = "<html><body style=\"font-family:sans-serif\"><h1>" + subject
                 + "</h1><p>Thank you for your order. We will let you know when it ships.</p></body></html>";
        m.headers = {{"Subject", "Subject: " + subject}, {"From", "From: Shop <orders@shop.test>"}};
        return m;
    }

private slots:
    void initTestCase()
    {
        test::collectQmlWarnings(m_engine);
        m_engine.addImportPath("qrc:/");
        m_shots = qEnvironmentVariable("ZENK_BUILD_DIR", QDir::tempPath()) + "/test-output/screens";
        if (qEnvironmentVariableIntValue("QT_SCALE_FACTOR") > 1)
            m_shots += "/scale2";
        QVERIFY(QDir().mkpath(m_shots));
        m_palette = std::make_unique<AppearancePalette>();

        prepareSites();
        prepareLogs();
        // The settings panes read the application through the shell's environment; a
        // recording one stands in for it here.
        m_settingsEnvironment = std::make_shared<FakeSettingsEnvironment>();
        SettingsPanes::setEnvironment(m_settingsEnvironment);
        AppWindowContents::registerContent(AppWindow::mails, {mailWindowComponent(), &makeMailWindowModel});
        const auto onboarding = m_onboarding;
        AppWindowContents::registerContent(AppWindow::onboarding,
                                           {QUrl("qrc:/Zenk/Onboarding/OnboardingContent.qml"), [onboarding] {
                                                return static_cast<QObject*>(new OnboardingFlowModel(onboarding));
                                            }});
        installInsightsViews(&m_dumps, Paths::resourcesDir());

        m_host = std::make_unique<QuickWindowHost>(m_engine);
        m_host->setModels(m_settings, m_menu);
    }

    void cleanup()
    {
        const QStringList messages = test::takeQmlWarnings();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    void cleanupTestCase()
    {
        m_host.reset();
        const QStringList messages = test::takeQmlWarnings();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    void onboarding_data() { addThemes(); }
    void onboarding()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        QQuickWindow* window = open(AppWindow::onboarding);
        QVERIFY(window);
        auto* flow = qobject_cast<OnboardingFlowModel*>(m_host->contentModel(AppWindow::onboarding));
        QVERIFY(flow);
        const QList<std::pair<OnboardingStep, QString>> steps{
            {OnboardingStep::welcome, "onboarding-1-welcome"},     {OnboardingStep::permissions, "onboarding-2-permissions"},
            {OnboardingStep::sitesPath, "onboarding-3-sites-folder"}, {OnboardingStep::setup, "onboarding-4-setup"},
            {OnboardingStep::studio, "onboarding-5-studio"},       {OnboardingStep::aiProviders, "onboarding-6-ai-providers"},
            {OnboardingStep::success, "onboarding-7-success"},
        };
        for (const auto& [step, name] : steps) {
            flow->goToStep(step);
            QTRY_COMPARE(flow->stepName(), onboardingStepName(step));
            // The first-run window draws its own light background in either appearance.
            shoot(window, name, theme, false);
        }
        flow->goToStep(OnboardingStep::welcome);
        m_host->orderOut(AppWindow::onboarding);
    }

    void sites_data() { addThemes(); }
    void sites()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        QQuickWindow* window = open(AppWindow::sites);
        QVERIFY(window);
        QTRY_COMPARE(m_sites->parkedSites().size(), 5);
        shoot(window, "sites-dashboard", theme);

        auto* model = qobject_cast<SitesWindowModel*>(m_host->contentModel(AppWindow::sites));
        QVERIFY(model);
        m_sites->setNavigationPath({SitesViewModel::SitesRoute::AllApplications});
        QTRY_VERIFY(findVisible(window->contentItem(), "sitesBrowser"));
        model->setDisplayModeIndex(0);
        m_sites->setSelectedSite(nullptr);
        m_sites->setInspectorVisible(false);
        shoot(window, "sites-grid", theme);

        KestroSitePtr api;
        for (const KestroSitePtr& site : m_sites->parkedSites())
            if (site->site() == "api")
                api = site;
        QVERIFY(api);
        m_sites->setSelectedSite(api);
        m_sites->setInspectorVisible(true);
        QTRY_VERIFY(findVisible(window->contentItem(), "inspectorColumn"));
        shoot(window, "sites-grid-inspector", theme);

        model->setDisplayModeIndex(1);
        QTRY_COMPARE(model->displayModeIndex(), 1);
        shoot(window, "sites-list-inspector", theme);
        model->setDisplayModeIndex(0);
        m_host->orderOut(AppWindow::sites);
    }

    void insights_data() { addThemes(); }
    void insights()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        m_dumps.setInterceptDumps(true);
        m_dumps.setVisiblePayloads(false);
        QQuickWindow* window = open(AppWindow::dumps);
        QVERIFY(window);
        QTRY_VERIFY(findVisible(window->contentItem(), "emptyState"));
        QTRY_VERIFY(blursShown(window));
        shoot(window, "insights-capturing", theme);
        m_dumps.setInterceptDumps(false);
        shoot(window, "insights-paused", theme);
        m_dumps.setInterceptDumps(true);
        m_host->orderOut(AppWindow::dumps);
    }

    void mailSetup_data() { addThemes(); }
    void mailSetup()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        QQuickWindow* window = open(AppWindow::mails);
        QVERIFY(window);
        // Before the first mail: the set-up panel.
        QTRY_VERIFY(findVisible(window->contentItem(), "setupPanel"));
        QTRY_VERIFY(blursShown(window));
        shoot(window, "mail-setup", theme);
        m_host->orderOut(AppWindow::mails);
    }

    void mail_data() { addThemes(); }
    void mail()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        auto& store = PersistenceController::shared().container();
        if (store.fetch().isEmpty()) {
            QVERIFY(store.insert(mail("id_0001", "Your order #1042 has shipped", "ann@example.test", 3)));
            QVERIFY(store.insert(mail("id_0002", "Password reset", "bob@example.test", 40)));
            QVERIFY(store.insert(mail("id_0003", "Welcome to the shop", "carol@example.test", 600)));
            StoredMail plain = mail("id_0004", "Grüße aus Köln", "dora@example.test", 900);
            plain.html.reset();
            plain.text = QString::fromUtf8("Hallo Dora,\n\ndeine Bestellung #1043 ist unterwegs.\n\nViele Grüße\nShop\n");
            QVERIFY(store.insert(plain));
        }
        QQuickWindow* window = open(AppWindow::mails);
        QVERIFY(window);
        auto* model = qobject_cast<MailViewModel*>(m_host->contentModel(AppWindow::mails));
        QVERIFY(model);
        QTRY_COMPARE(model->property("selectedMailbox").toString(), QString("Shop"));
        QVERIFY(QMetaObject::invokeMethod(model, "filterMails"));
        QVERIFY(QMetaObject::invokeMethod(model, "selectMail", Q_ARG(QString, "id_0001")));
        QTRY_VERIFY(findVisible(window->contentItem(), "detailSubject"));
        // The mail's HTML keeps the colours it was written with.
        QQuickItem* body = nullptr;
        QTRY_VERIFY((body = findVisible(window->contentItem(), "bodyView")));
        shoot(window, "mail-selected", theme, true, body);
        // A plain-text mail: its text in the monospaced font, inset like the header.
        QVERIFY(QMetaObject::invokeMethod(model, "selectMail", Q_ARG(QString, "id_0004")));
        QTRY_COMPARE(findVisible(window->contentItem(), "detailSubject")->property("text").toString(),
                     QString::fromUtf8("Grüße aus Köln"));
        QTest::qWait(500);
        shoot(window, "mail-plain-text", theme, true, body);
        m_host->orderOut(AppWindow::mails);
    }

    void logs_data() { addThemes(); }
    void logs()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        QQuickWindow* window = open(AppWindow::logs);
        QVERIFY(window);
        QObject* content = m_host->contentModel(AppWindow::logs);
        QVERIFY(content);
        content->setProperty("selectedSite", m_logSite);
        LogViewerViewModel& viewer = LogViewerViewModel::shared();
        QVERIFY(test::waitFor([&] {
            viewer.waitForQueue();
            QCoreApplication::processEvents();
            return viewer.fetchedLogs().size() == 6;
        }, 20000));
        viewer.setSelectedLogEntryId(viewer.fetchedLogs().at(2).id);
        QTRY_VERIFY(findVisible(window->contentItem(), "stackTrace"));
        shoot(window, "logs-entries", theme);

        // The level badge of the selected row reads on the row's accent fill, for an
        // informational entry (a blue badge on a blue row) and an error alike.
        QQuickItem* list = findVisible(window->contentItem(), "entryList");
        QVERIFY(list);
        for (const QString& level : {QStringLiteral("INFO"), QStringLiteral("ERROR")}) {
            const auto entry = std::find_if(viewer.fetchedLogs().begin(), viewer.fetchedLogs().end(),
                                            [&level](const auto& e) { return e.level.toUpper() == level; });
            QVERIFY2(entry != viewer.fetchedLogs().end(), qPrintable(level));
            viewer.setSelectedLogEntryId(entry->id);
            QQuickItem* badge = nullptr;
            QTRY_VERIFY((badge = list->property("currentItem").value<QQuickItem*>()
                                     ? findVisible(list->property("currentItem").value<QQuickItem*>(), "levelBadge")
                                     : nullptr));
            QTRY_COMPARE(badge->property("text").toString().toUpper(), level);
            QTest::qWait(300);
            const QImage image = window->grabWindow();
            const double contrast = drawnContrast(image, badge, window->devicePixelRatio());
            QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("the selected row's \"%1\" badge has a contrast of %2")
                                                      .arg(badge->property("text").toString())
                                                      .arg(contrast)));
        }
        m_host->orderOut(AppWindow::logs);
    }

    void settings_data() { addThemes(); }
    void settings()
    {
        QFETCH(QString, theme);
        useTheme(theme);
        QQuickWindow* window = open(AppWindow::settings);
        QVERIFY(window);
        shoot(window, "settings", theme);
        m_host->orderOut(AppWindow::settings);
    }
};

int main(int argc, char** argv)
{
    // As the application starts: the web engine (mail bodies) before the application object,
    // then the one style, the icon theme and the desktop's font.
    QtWebEngineQuick::initialize();
    MailWindowActions::enableWebBodies(true);
    QApplication app(argc, argv);
    installDesktopLook();
    ScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screens.moc"

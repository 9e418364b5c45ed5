// The panes' rules: the API port row (digits, debounce, test bind, restart), the mail
// port, clearing the profiler data without following links, the About pane's clicks,
// the General pane's folders and preferences, and recorded shortcuts.

#include "FakeSettingsEnvironment.h"
#include "FakeSettingsTimer.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "desktop/AppState.h"
#include "settings/AboutModel.h"
#include "settings/AiSettingsModel.h"
#include "settings/CertificateTrustModel.h"
#include "settings/GeneralSettingsModel.h"
#include "settings/KeyboardShortcuts.h"
#include "settings/MailSettingsModel.h"
#include "settings/ProfilerData.h"
#include "settings/ZenkServerPortRow.h"
#include "sites/KestroConfig.h"
#include "sites/KestroSite.h"
#include "sites/KestroSiteLoader.h"

#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace zenk;

Q_DECLARE_METATYPE(zenk::LocalAuthorityTrustState)

namespace {

void setConfig(qint64 apiPort, qint64 smtpPort)
{
    ZenkConfig::update([=](ZenkConfig& config) {
        config.apiPort = apiPort;
        config.smtpPort = smtpPort;
    });
}

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class SettingsPanesTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QDir().mkpath(Paths::configRootPath());
        setConfig(2304, 2525);
    }

    // --- the API port ---

    void portTextKeepsDigitsAndAlertsAfterThePause_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("alert");
        QTest::newRow("80a8 → 808, below the range") << "80a8" << "808" << true;
        QTest::newRow("1024") << "1024" << "1024" << true;
        QTest::newRow("65536") << "65536" << "65536" << true;
        QTest::newRow("empty") << "" << "" << true;
        QTest::newRow("too many digits") << "99999999999999999999999" << "99999999999999999999999" << true;
        QTest::newRow("same port with a leading zero") << "02304" << "02304" << false;
    }

    void portTextKeepsDigitsAndAlertsAfterThePause()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, alert);
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        ZenkServerPortRow row(environment, timers.factory());
        row.portTextChanged(typed);
        QCOMPARE(row.port(), shown);
        QVERIFY(!row.showAlert());
        FakeSettingsTimers::Timer* debounce = timers.made.at(0);
        QCOMPARE(debounce->interval, 1500);
        QVERIFY(debounce->fire());
        QCOMPARE(row.showAlert(), alert);
        // Nothing was saved or restarted either way.
        QCOMPARE(ZenkConfig::load().apiPort, 2304);
        QVERIFY(!debounce->isActive());
        QVERIFY(environment.calls.isEmpty());
    }

    void aNewPortIsBoundFirstThenSavedAndTheServerRestarts()
    {
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        ZenkServerPortRow row(environment, timers.factory());
        FakeSettingsTimers::Timer* debounce = timers.made.at(0);
        FakeSettingsTimers::Timer* restarting = timers.made.at(1);
        row.portTextChanged("2305");
        QVERIFY(debounce->fire());
        QCOMPARE(environment.calls, (QStringList{"testBind:2305", "reloadNginx"}));
        QCOMPARE(ZenkConfig::load().apiPort, 2305);
        // The restart waits another pause.
        QVERIFY(!row.isRestarting());
        QVERIFY(debounce->fire());
        QVERIFY(row.isRestarting());
        QCOMPARE(environment.calls.mid(2), (QStringList{"restartApi:2305", "restartMail"}));
        QCOMPARE(restarting->interval, 2000);
        QVERIFY(restarting->fire());
        QVERIFY(!row.isRestarting());
    }

    void aTakenPortKeepsTheOldOne()
    {
        FakeSettingsEnvironment environment;
        environment.takenPorts.insert(8080);
        FakeSettingsTimers timers;
        ZenkServerPortRow row(environment, timers.factory());
        row.portTextChanged("8080");
        QVERIFY(timers.made.at(0)->fire());
        QVERIFY(row.showAlert());
        QVERIFY2(row.alertMessage().contains("Address already in use"), qPrintable(row.alertMessage()));
        QCOMPARE(ZenkConfig::load().apiPort, 2304);
        QCOMPARE(environment.calls, QStringList{"testBind:8080"});
        QVERIFY(!timers.made.at(0)->isActive());
    }

    void anEditCancelsAWaitingRestartAndTheRowCatchesUp()
    {
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        ZenkServerPortRow row(environment, timers.factory());
        FakeSettingsTimers::Timer* debounce = timers.made.at(0);
        row.portTextChanged("2305");
        QVERIFY(debounce->fire());
        // Edited again while the restart waits: the same port, saved already, but the
        // server still runs on the old one, so the restart is scheduled again.
        row.portTextChanged("2305");
        QVERIFY(debounce->fire());
        QVERIFY(debounce->fire());
        QCOMPARE(environment.calls, (QStringList{"testBind:2305", "reloadNginx", "restartApi:2305", "restartMail"}));
        // Once it runs there, the same text does nothing.
        row.portTextChanged("2305");
        QVERIFY(debounce->fire());
        QVERIFY(!debounce->isActive());
        QCOMPARE(environment.calls.size(), 4);
    }

    void theHelpTextFollowsTheServer()
    {
        FakeSettingsEnvironment environment;
        environment.serverActive = false;
        FakeSettingsTimers timers;
        ZenkServerPortRow row(environment, timers.factory());
        QCOMPARE(row.helpText(), QString("The Zenk server is not running. Make sure the port isn't already in use."));
        row.restartServer(2304);
        QCOMPARE(row.helpText(), QString("Zenk's local server for Insights, mail and AI integrations."));
    }

    // --- the mail port ---

    void mailPortAcceptsOnlyValidPorts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<bool>("restart");
        QTest::newRow("1025x: the digits are the stored port") << "1025x" << "1025" << qint64(1025) << false;
        QTest::newRow("0") << "0" << "0" << qint64(1025) << false;
        QTest::newRow("70000") << "70000" << "70000" << qint64(1025) << false;
        QTest::newRow("empty") << "" << "" << qint64(1025) << false;
        QTest::newRow("too long") << "123456789012345678901" << "123456789012345678901" << qint64(1025) << false;
        QTest::newRow("a new port") << "2626" << "2626" << qint64(2626) << true;
    }

    void mailPortAcceptsOnlyValidPorts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(qint64, stored);
        QFETCH(bool, restart);
        setConfig(2304, 1025);
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        MailSettingsModel mail(environment, timers.factory());
        QCOMPARE(mail.mailServerPort(), QString("1025"));
        mail.portFieldChanged(typed);
        QCOMPARE(mail.mailServerPort(), shown);
        QCOMPARE(ZenkConfig::load().smtpPort, stored);
        QCOMPARE(mail.portValid(), restart || shown == "1025");
        QCOMPARE(timers.made.at(0)->isActive(), restart);
    }

    void threeMailPortChangesRestartOnce()
    {
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        MailSettingsModel mail(environment, timers.factory());
        FakeSettingsTimers::Timer* restart = timers.made.at(0);
        mail.portFieldChanged("2526");
        mail.portFieldChanged("2527");
        mail.portFieldChanged("2528");
        QCOMPARE(ZenkConfig::load().smtpPort, 2528);
        QCOMPARE(restart->interval, 1500);
        QVERIFY(environment.calls.isEmpty());
        QVERIFY(restart->fire());
        QCOMPARE(environment.calls, QStringList{"restartMail"});
        QVERIFY(!restart->fire());
    }

    void mailStatusAndButtons()
    {
        FakeSettingsEnvironment environment;
        environment.mailActive = false;
        FakeSettingsTimers timers;
        MailSettingsModel mail(environment, timers.factory());
        QVERIFY(mail.statusText().startsWith("Mail server is not running."));
        environment.mailActive = true;
        QCOMPARE(mail.statusText(), QString());
        mail.showMails();
        QCOMPARE(environment.calls, QStringList{"post:openMails"});
    }

    // --- the profiler data ---

    void clearingTheProfilerDataKeepsHiddenEntries()
    {
        QTemporaryDir dir;
        const QString spx = dir.path() + "/spx";
        QVERIFY(QDir().mkpath(spx + "/run1/deeper"));
        QVERIFY(touch(spx + "/a.json"));
        QVERIFY(touch(spx + "/run1/x"));
        QVERIFY(touch(spx + "/run1/deeper/y"));
        QVERIFY(touch(spx + "/.keep"));
        QVERIFY(clearProfilerData(spx));
        QCOMPARE(entries(spx), QStringList{".keep"});
    }

    void aMissingFolderIsNothingToDo()
    {
        QTemporaryDir dir;
        QVERIFY(clearProfilerData(dir.path() + "/spx"));
        QVERIFY(!QFile::exists(dir.path() + "/spx"));
    }

    void linksAreRemovedNeverFollowed()
    {
        QTemporaryDir dir;
        const QString victim = dir.path() + "/victim";
        QVERIFY(QDir().mkpath(victim + "/inside"));
        QVERIFY(touch(victim + "/precious"));
        const QString spx = dir.path() + "/spx";
        QVERIFY(QDir().mkpath(spx));
        // A link to a folder and a link to a file inside: only the links go.
        QVERIFY(QFile::link(victim, spx + "/folderlink"));
        QVERIFY(QFile::link(victim + "/precious", spx + "/filelink"));
        QVERIFY(clearProfilerData(spx));
        QCOMPARE(entries(spx), QStringList{});
        QCOMPARE(entries(victim), (QStringList{"inside", "precious"}));

        // The folder itself a link: refused, and nothing behind it is touched.
        const QString linked = dir.path() + "/spx-link";
        QVERIFY(QFile::link(victim, linked));
        const auto refused = clearProfilerData(linked);
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains("spx-link"), qPrintable(refused.error()));
        QCOMPARE(entries(victim), (QStringList{"inside", "precious"}));
    }

    void theProfilerFolderIsTheUsersOwn()
    {
        QVERIFY(profilerDataPath().startsWith(Paths::baseDir()));
        QVERIFY(!profilerDataPath().startsWith("/tmp/spx"));
    }

    // --- About ---

    void tenQuickClicksOpenTheSheet()
    {
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        AboutModel about(environment, timers.factory());
        FakeSettingsTimers::Timer* reset = timers.made.at(0);
        for (int i = 0; i < 9; ++i)
            about.iconClicked();
        QCOMPARE(reset->interval, 500);
        // A pause: the count starts again, so one more click opens nothing.
        QVERIFY(reset->fire());
        about.iconClicked();
        QVERIFY(!about.showDebugInfo());
        QVERIFY(reset->fire());
        for (int i = 0; i < 10; ++i)
            about.iconClicked();
        QVERIFY(about.showDebugInfo());
    }

    void versionTextAndTour()
    {
        QCOMPARE(AboutModel::versionText("2.1.0", "42"), QString("Version: 2.1.0 (Build: 42)"));
        QCOMPARE(AboutModel::versionText("", "42"), QString("Unknown Version"));
        FakeSettingsEnvironment environment;
        FakeSettingsTimers timers;
        AboutModel about(environment, timers.factory());
        UserDefaults::setValue("whats_new_last_seen_version", "2.0");
        about.resetWhatsNewTour();
        QVERIFY(!UserDefaults::contains("whats_new_last_seen_version"));
        about.showWhatsNew(true);
        QCOMPARE(environment.calls, QStringList{"whatsNew:1"});
        QVERIFY(!about.whatsNewMessage().isEmpty());
    }

    // --- General ---

    void visibleFoldersHideTheKestroSitesFolder_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("visible");
        const QString kestro = QDir::homePath() + "/.config/kestro/";
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("only Sites") << QStringList{kestro + "Sites"} << QStringList{};
        QTest::newRow("Sites with a slash, a .. step, a ~") << QStringList{kestro + "Sites/", kestro + "x/../Sites",
                                                                          "~/.config/kestro/Sites", "/code/"}
                                                           << QStringList{"/code/"};
        QTest::newRow("others as stored, in order") << QStringList{"/b", "/a/./c/"} << QStringList{"/b", "/a/./c/"};
    }

    void visibleFoldersHideTheKestroSitesFolder()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, visible);
        QCOMPARE(GeneralSettingsModel::visibleFolders(paths, QDir::homePath() + "/.config/kestro/"), visible);
    }

    void addingTwiceAndRemovingFolders()
    {
        QDir().mkpath(Paths::kestroConfigPath());
        KestroConfig config;
        config.paths = {Paths::kestroConfigPath() + "Sites"};
        QFile file(Paths::kestroConfigPath() + "config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config.toJson());
        file.close();

        // Each use is recorded, a repeat within seconds too (no throttling for these).
        auto recorded = [](const QString& name) {
            UsageAnalytics::shared().flush();
            QFile events(UsageAnalytics::shared().filePath());
            int count = 0;
            if (events.open(QIODevice::ReadOnly))
                for (const QByteArray& line : events.readAll().split('\n'))
                    count += QJsonDocument::fromJson(line).object().value("event").toString() == name;
            return count;
        };
        const int added = recorded("general_settings_add_folder");
        const int removed = recorded("general_settings_remove_folder");
        const int revealed = recorded("general_settings_open_config_directory");

        FakeSettingsEnvironment environment;
        GeneralSettingsModel general(environment);
        QCOMPARE(general.folders(), QStringList{});
        QCOMPARE(general.tableHeight(), 76);
        general.addFolder(QUrl::fromLocalFile("/srv/code").toString());
        general.addFolder("/srv/code");
        QCOMPARE(general.folders(), (QStringList{"/srv/code/", "/srv/code/"}));
        QCOMPARE(KestroConfig::load().paths.size(), 3);
        general.setSelectedFolder("/srv/code/");
        general.removeFolder();
        QCOMPARE(general.folders(), QStringList{});
        QCOMPARE(KestroConfig::load().paths, QStringList{Paths::kestroConfigPath() + "Sites"});
        // The selection stays; removing again saves the same list.
        QCOMPARE(general.selectedFolder(), QString("/srv/code/"));
        general.removeFolder();
        QCOMPARE(KestroConfig::load().paths.size(), 1);
        general.openConfigurationDirectory();
        general.openConfigurationDirectory();
        QCOMPARE(recorded("general_settings_add_folder") - added, 2);
        QCOMPARE(recorded("general_settings_remove_folder") - removed, 2);
        QCOMPARE(recorded("general_settings_open_config_directory") - revealed, 2);
    }

    void anAddedFolderIsServedBySiteLoader()
    {
        QDir().mkpath(Paths::kestroConfigPath());
        QFile file(Paths::kestroConfigPath() + "config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(KestroConfig{}.toJson());
        file.close();
        QTemporaryDir parked;
        QVERIFY(QDir().mkpath(parked.path() + "/shop/public"));

        FakeSettingsEnvironment environment;
        GeneralSettingsModel general(environment);
        general.addFolder(QUrl::fromLocalFile(parked.path()).toString());
        KestroSiteLoader loader;
        QStringList names;
        for (const KestroSitePtr& site : loader.loadSites())
            names << site->site();
        QVERIFY2(names.contains("shop"), qPrintable(names.join(", ")));
    }

    void preferencesStoreTheirValues()
    {
        UserDefaults::remove("default_ide");
        UserDefaults::remove("theme");
        // Without a choice the IDE is the editor found on the PATH, PHPStorm when none is.
        QTemporaryDir bin;
        const QByteArray path = qgetenv("PATH");
        const auto restorePath = qScopeGuard([&path] { qputenv("PATH", path); });
        qputenv("PATH", bin.path().toLocal8Bit());
        FakeSettingsEnvironment environment;
        GeneralSettingsModel general(environment);
        QCOMPARE(general.ideLabels().at(general.ideIndex()), QString("PHPStorm"));
        QVERIFY(test::writeFile(bin.path() + "/code", "#!/bin/sh\n", test::executableByAll));
        QCOMPARE(general.ideLabels().at(general.ideIndex()), QString("VSCode"));
        QVERIFY(QFile::remove(bin.path() + "/code"));
        QCOMPARE(general.themeLabels().at(general.themeIndex()), QString("Auto"));
        general.setIdeIndex(0);
        QVERIFY(!UserDefaults::contains("default_ide"));
        general.setThemeIndex(2);
        QCOMPARE(UserDefaults::stringValue("theme"), std::optional<QString>("dark"));
        general.setIdeIndex(6);
        QCOMPARE(UserDefaults::stringValue("default_ide"), std::optional<QString>("zed"));
        QCOMPARE(environment.calls, (QStringList{"theme:dark", "ide:zed"}));
        general.openConfigurationDirectory();
        QCOMPARE(environment.calls.last(), "reveal:" + Paths::configRootPath());
    }

    // --- AI ---

    void aiRowsFollowStudio_data()
    {
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("dictation");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("Studio off") << false << true << QStringList{"aiStudio", "aiMcp", "aiRuntimeContext"};
        QTest::newRow("Studio on") << true << false
            << QStringList{"aiStudio", "aiBadge", "aiMcp", "aiRuntimeContext", "aiAutoStart", "aiAgentNotifications",
                           "aiToolUpdates", "aiProviders", "aiFreeModels"};
        QTest::newRow("Studio on, dictation available") << true << true
            << QStringList{"aiStudio", "aiBadge", "aiMcp", "aiRuntimeContext", "aiAutoStart", "aiAgentNotifications",
                           "aiToolUpdates", "aiDictation", "aiProviders", "aiFreeModels"};
    }

    void aiRowsFollowStudio()
    {
        QFETCH(bool, studio);
        QFETCH(bool, dictation);
        QFETCH(QStringList, rows);
        QCOMPARE(AiSettingsModel::visibleRows(studio, dictation), rows);
        // The pane binds each row to its entry: every row is named whether it shows or not.
        const QVariantMap shown = AiSettingsModel::rowShown(studio, dictation);
        const QStringList every{"aiStudio", "aiBadge", "aiMcp", "aiRuntimeContext", "aiAutoStart",
                                "aiAgentNotifications", "aiToolUpdates", "aiDictation", "aiProviders", "aiFreeModels"};
        QCOMPARE(QStringList(shown.keys()).size(), every.size());
        for (const QString& anchor : every) {
            QVERIFY2(shown.contains(anchor), qPrintable(anchor));
            QCOMPARE(shown.value(anchor).toBool(), rows.contains(anchor));
        }
    }

    void theStudioSwitchAsksBeforeItStopsWork_data()
    {
        QTest::addColumn<QStringList>("work");
        QTest::addColumn<QString>("message");
        QTest::newRow("two") << QStringList{"1 agent run", "2 terminals"} << "This stops 1 agent run and 2 terminals.";
        QTest::newRow("three") << QStringList{"1 agent run", "2 terminals", "the dev server of blog"}
                               << "This stops 1 agent run, 2 terminals and the dev server of blog.";
        QTest::newRow("one") << QStringList{"5 dev servers"} << "This stops 5 dev servers.";
    }

    // The dictation picker: the installed models' locales, sorted once each, with the
    // stored choice (else the system's locale) selected, and listed first when it has none.
    void dictationChoices_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("locales");
        QTest::addColumn<int>("index");
        QTest::newRow("system locale installed") << QStringList{"fr_FR", "en_US"} << "" << QStringList{"en_US", "fr_FR"} << 0;
        QTest::newRow("stored choice") << QStringList{"en_US", "fr_FR"} << "fr_FR" << QStringList{"en_US", "fr_FR"} << 1;
        QTest::newRow("stored without model") << QStringList{"en_US"} << "de_DE" << QStringList{"de_DE", "en_US"} << 0;
        QTest::newRow("duplicates") << QStringList{"en_US", "en_US", ""} << "" << QStringList{"en_US"} << 0;
        QTest::newRow("nothing installed") << QStringList{} << "" << QStringList{"en_US"} << 0;
    }
    void dictationChoices()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, stored);
        QFETCH(QStringList, locales);
        QFETCH(int, index);
        const auto choices = AiSettingsModel::dictationChoices(installed, stored, QStringLiteral("en_US"));
        QCOMPARE(choices.locales, locales);
        QCOMPARE(choices.index, index);
    }

    // Picking a language stores it and the rows are asked again (the row's availability
    // follows the chosen model).
    void pickingADictationLanguageStoresIt()
    {
        FakeSettingsEnvironment environment;
        AiSettingsModel::setDictationLocales([] { return QStringList{"de_DE", "en_US"}; });
        UserDefaults::setValue("ai_dictation_language", "en_US");
        AiSettingsModel ai(environment);
        QCOMPARE(ai.dictationLanguages(), (QStringList{"de_DE", "en_US"}));
        QCOMPARE(ai.dictationLanguageIndex(), 1);
        QSignalSpy rows(&ai, &AiSettingsModel::rowsChanged);
        ai.setDictationLanguageIndex(0);
        QCOMPARE(UserDefaults::stringValue("ai_dictation_language").value_or(QString()), QString("de_DE"));
        QCOMPARE(ai.dictationLanguageIndex(), 0);
        QCOMPARE(rows.size(), 1);
        ai.setDictationLanguageIndex(0); // the same again
        ai.setDictationLanguageIndex(5); // out of range
        QCOMPARE(rows.size(), 1);
        AiSettingsModel::setDictationLocales({});
        UserDefaults::remove("ai_dictation_language");
    }

    void theStudioSwitchAsksBeforeItStopsWork()
    {
        QFETCH(QStringList, work);
        QFETCH(QString, message);
        AppState::shared().setStudioEnabled(true);
        FakeSettingsEnvironment environment;
        environment.runningWork = work;
        AiSettingsModel ai(environment);
        ai.setStudio(false);
        QVERIFY(ai.isConfirmingOff());
        QCOMPARE(ai.confirmationMessage(), message);
        QVERIFY(AppState::shared().studioEnabled());
        // Cancel: still on, nothing recorded.
        ai.cancelTurnOff();
        QVERIFY(!ai.isConfirmingOff());
        QVERIFY(AppState::shared().studioEnabled());
        QVERIFY(environment.events.isEmpty());
        // Turn Off: off, recorded as stopping work.
        ai.setStudio(false);
        ai.confirmTurnOff();
        QVERIFY(!AppState::shared().studioEnabled());
        QCOMPARE(environment.events.size(), 1);
        QCOMPARE(environment.events.first().first, QString("studio_toggled"));
        QCOMPARE(environment.events.first().second,
                 (QVariantMap{{"enabled", "0"}, {"stopped_work", "1"}, {"source", "settings"}}));
    }

    void theStudioSwitchWithNothingRunning()
    {
        AppState::shared().setStudioEnabled(false);
        FakeSettingsEnvironment environment;
        AiSettingsModel ai(environment);
        ai.setStudio(true);
        QVERIFY(AppState::shared().studioEnabled());
        ai.setStudio(false);
        QVERIFY(!ai.isConfirmingOff());
        QVERIFY(!AppState::shared().studioEnabled());
        QCOMPARE(environment.events.size(), 2);
        QCOMPARE(environment.events.at(0).second, (QVariantMap{{"enabled", "1"}, {"stopped_work", "0"}, {"source", "settings"}}));
        QCOMPARE(environment.events.at(1).second, (QVariantMap{{"enabled", "0"}, {"stopped_work", "0"}, {"source", "settings"}}));
    }

    void aiSwitchesRecordTheirEventsAndTheMcpError()
    {
        FakeSettingsEnvironment environment;
        AiSettingsModel ai(environment);
        ai.setBadgeEnabled(true);
        ai.setBadgeEnabled(false);
        ai.setBadgeEnabled(true);
        ai.setBadgeEnabled(false);
        QStringList flags;
        for (const auto& [name, properties] : environment.events) {
            QCOMPARE(name, QString("studio_badge_toggled"));
            flags << properties.value("enabled").toString();
        }
        QCOMPARE(flags, (QStringList{"1", "0", "1", "0"}));
        // The tool-update switch: on when never set; off stores false and stops the updater.
        UserDefaults::remove("check_devtools_updates");
        AiSettingsModel fresh(environment);
        QVERIFY(fresh.keepToolsUpdated());
        fresh.setKeepToolsUpdated(false);
        QCOMPARE(UserDefaults::boolValue("check_devtools_updates", true), false);
        QCOMPARE(environment.calls.last(), QString("toolUpdater:stop"));
        // The registration's failure is what the row shows.
        environment.mcpFailure = "mcp:install failed: no agents found";
        QCOMPARE(fresh.mcpError(), QString("mcp:install failed: no agents found"));
        fresh.shown();
        QCOMPARE(environment.calls.last(), QString("refreshMcp"));
    }

    // --- shortcuts ---

    // The HTTPS section's first line: nothing secured yet, an authority that may be trusted
    // nowhere, trusted everywhere, or missing somewhere.
    void theHttpsSummarySaysWhatHolds_data()
    {
        QTest::addColumn<LocalAuthorityTrustState>("state");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("summary");
        const TrustStoreState system{TrustStoreState::Kind::system, "System", "/x.crt", true, {}};
        const TrustStoreState chromium{TrustStoreState::Kind::chromium, "Chromium and Chrome", "/db", true, {}};
        TrustStoreState firefox{TrustStoreState::Kind::firefox, "Firefox", {}, false, trusttext::noFirefoxProfile};
        const QString name = "Zenk Local Certificate Authority 0a1b2c3d";
        QTest::newRow("nothing secured yet")
            << LocalAuthorityTrustState{} << false
            << "No site is served over HTTPS yet. When you secure one, Zenk makes its local certificate authority and "
               "has this computer and your browsers trust it.";
        QTest::newRow("working") << LocalAuthorityTrustState{true, name, {}, {system}} << true
                                 << "Looking at where Zenk's local certificate authority is trusted…";
        QTest::newRow("an authority for a public domain")
            << LocalAuthorityTrustState{true, name, trusttext::authorityRefused("it may vouch for \"dev\""), {}} << false
            << "Zenk trusts its local certificate authority nowhere: it may vouch for \"dev\"";
        QTest::newRow("everywhere")
            << LocalAuthorityTrustState{true, name, {}, {system, chromium}} << false
            << "Sites served over HTTPS open without a warning: this computer and your browsers trust Zenk's local "
               "certificate authority (" + name + "). It can vouch only for your local sites, localhost, 127.0.0.1 and ::1.";
        QTest::newRow("not in Firefox")
            << LocalAuthorityTrustState{true, name, {}, {system, chromium, firefox}} << false
            << "Where Zenk's local certificate authority (" + name + ") is not trusted, sites served over HTTPS open on a "
               "certificate warning.";
    }
    void theHttpsSummarySaysWhatHolds()
    {
        QFETCH(LocalAuthorityTrustState, state);
        QFETCH(bool, busy);
        QFETCH(QString, summary);
        QCOMPARE(CertificateTrustModel::summaryFor(state, busy), summary);
    }

    void keysBecomeCombinations_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("sequence");
        QTest::newRow("ctrl shift k") << int(Qt::Key_K) << int(Qt::ControlModifier | Qt::ShiftModifier) << "Ctrl+Shift+K";
        QTest::newRow("alt 5") << int(Qt::Key_5) << int(Qt::AltModifier) << "Alt+5";
        QTest::newRow("plain letter") << int(Qt::Key_K) << 0 << "";
        QTest::newRow("shift only") << int(Qt::Key_K) << int(Qt::ShiftModifier) << "";
        QTest::newRow("F5 alone") << int(Qt::Key_F5) << 0 << "F5";
        QTest::newRow("a lone modifier") << int(Qt::Key_Control) << int(Qt::ControlModifier) << "";
    }

    void keysBecomeCombinations()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, sequence);
        QCOMPARE(KeyboardShortcuts::sequenceFromKey(key, modifiers), sequence);
    }

    void recordedCombinationsAreStoredByName()
    {
        ShortcutsModel model;
        QCOMPARE(model.rowCount(), 8);
        for (int row = 0; row < 8; ++row)
            QCOMPARE(model.data(model.index(row), ShortcutsModel::CombinationRole).toString(), QString());
        QVERIFY(model.recordKey(4, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier));
        QCOMPARE(KeyboardShortcuts::combination("toggleDumps"), QString("Ctrl+Alt+D"));
        QVERIFY(!model.recordKey(4, Qt::Key_D, 0));
        QCOMPARE(KeyboardShortcuts::combination("toggleDumps"), QString("Ctrl+Alt+D"));
        model.clear(4);
        QCOMPARE(KeyboardShortcuts::combination("toggleDumps"), QString());
    }
};

QTEST_GUILESS_MAIN(SettingsPanesTest)
#include "tst_settings_panes.moc"

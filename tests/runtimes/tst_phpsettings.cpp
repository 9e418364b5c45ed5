// The PHP pane's versions, switch and installer row: what each version row shows and
// offers, the "Delete" alerts through the model, the folders the menu opens, failures
// that the row says in words (no answer never looks like success), the update switch
// that counts only once the pane is ready, and the pane-open event.
#include "tests/support/ManualDebouncer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "runtimes/PhpSettingsModel.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionManager.h"
#include "runtimes/TorvaneInstallerManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using namespace zenk;
using CheckState = TorvaneInstallerManager::CheckState;

namespace {

// Writes executable stubs for both binaries and a small php.ini, so the version looks complete
// without any real PHP. The version must be in the catalogue.
void fakeInstall(const QString& version)
{
    PhpVersion* php = PhpVersion::find(version);
    test::mustWriteFile(php->cliBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    test::mustWriteFile(php->fpmBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    test::mustWriteFile(Paths::phpVersionConfigPath(php->versionDigits()) + "php.ini", "memory_limit = 128M\n");
}

// Sites of a stand-in model: each unisolate is recorded with whether 8.4 was still there.
struct StandInSites : PhpVersionSites {
    // Set by a test before the deletion. An empty list means that no site stands in the way.
    QStringList names;
    QStringList unisolated;
    // The version asked about is ignored, so each version appears to be used by the same sites.
    // The callbacks keep a pointer to this object, which must therefore outlive them.
    QList<Site> sitesUsing(const QString&) override
    {
        QList<Site> sites;
        for (const QString& name : names)
            sites.append({name, [this, name] {
                              // The suffix records the order of events: "blog|present" proves that
                              // the site was released while the 8.4 binaries still existed,
                              // "blog|gone" that it came too late.
                              unisolated.append(name + (PhpVersion::find("8.4")->isInstalled() ? "|present" : "|gone"));
                          }});
        return sites;
    }
};

// A download host that answers every request with one HTTP status and no body.
class StatusServer : public QTcpServer {
public:
    explicit StatusServer(int status) : m_status(status)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // The zero length and the close header tell the client that the answer is
                    // complete, so it doesn't wait for a body.
                    socket->write("HTTP/1.1 " + QByteArray::number(m_status)
                                  + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Qt sends what is still in the write buffer before it closes, so the status
                    // line isn't lost.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    int m_status;
};

// Takes a port number on which nothing listens, so a connection is refused at once instead of
// running into a timeout.
QByteArray refusedUrl() { return "http://127.0.0.1:" + QByteArray::number(test::freePort()); }

void pointRuntimesAt(const QByteArray& url)
{
    // All four addresses change together, for PHP and for the installer, downloads and update
    // checks alike. Environment variables hold for the whole process, so a test that changes them
    // must set them back.
    for (const char* name : {"ZENK_PHP_DOWNLOAD_URL", "ZENK_PHP_UPDATE_API_URL", "ZENK_TORVANE_URL", "ZENK_TORVANE_API_URL"})
        qputenv(name, url);
}

} // namespace

class PhpSettingsTest : public QObject {
    Q_OBJECT

    std::shared_ptr<StandInSites> m_sites;
    // Shared between the timer handed to the model and the test. The test can thus see whether an
    // action is waiting and run it itself.
    std::shared_ptr<test::ManualDebouncer::State> m_initialize;
    // Folders the model asked to open. They are recorded here and no file manager is started.
    QStringList m_opened;
    QStringList m_events;

    // Builds a model whose effects on the outside land in the members above. Call it after setting
    // m_sites->names and any files the rows should show, as the tests do.
    std::unique_ptr<PhpSettingsModel> makeModel()
    {
        PhpSettingsModel::Hooks hooks;
        hooks.sites = m_sites;
        hooks.openFolder = [this](const QString& path) { m_opened << path; };
        hooks.trackEvent = [this](const QString& name) { m_events << name; };
        hooks.timers = [this](int ms) -> std::unique_ptr<Debouncer> {
            // The model is expected to ask for a single kind of timer. Any other delay ends the
            // run, because the test would otherwise hold the wrong timer without noticing.
            if (ms != PhpSettingsModel::initializeDelayMs)
                qFatal("unexpected delay %d", ms);
            return std::make_unique<test::ManualDebouncer>(m_initialize);
        };
        return std::make_unique<PhpSettingsModel>(std::move(hooks));
    }

private slots:
    void initTestCase()
    {
        // The tests delete PHP binaries and overwrite settings, so they must not run in a real
        // home folder. When this check fails, Qt Test skips all the test functions.
        QVERIFY(qEnvironmentVariable("HOME").startsWith(test::testRoot()));
        // A refused connection: every check and download fails at once, on this machine.
        pointRuntimesAt(refusedUrl());
    }

    void init()
    {
        // failedDeletionIsSaid() makes this folder read-only and may stop before it restores it.
        // Without write permission, the removals and fake installs below would fail.
        QFile::setPermissions(Paths::binPath(), QFile::permissions(Paths::binPath()) | QFileDevice::WriteOwner);
        for (PhpVersion* version : PhpVersion::catalogue()) {
            // For the links that systemBuildRow() creates, this removes the link and leaves the
            // system's program in place.
            QFile::remove(version->cliBinaryPath());
            QFile::remove(version->fpmBinaryPath());
            // The version records live as long as the process, so update flags, failures and
            // release numbers from one test would otherwise show in the next.
            version->setUpdateAvailable(false);
            version->setFailure({});
            version->setInstalledVersion(std::nullopt);
        }
        fakeInstall("8.4");
        fakeInstall("8.3");
        // 8.3 is active and 8.4 is merely installed, so 8.4 can be deleted and 8.3 can't. The
        // deletion tests depend on this.
        UserDefaults::setValue("activeVersion", "8.3");
        UserDefaults::remove("check_php_updates");
        PhpVersionManager::shared().stopUpdateChecks();
        m_sites = std::make_shared<StandInSites>();
        m_initialize = std::make_shared<test::ManualDebouncer::State>();
        m_opened.clear();
        m_events.clear();
    }

    void labelFollowsTheInstallation_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("release");  // "" for none
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("label");
        QTest::newRow("installed with its release") << true << "8.4.12" << false << "8.4 (8.4.12)";
        // A dash stands in for the release when an installed version has none recorded.
        QTest::newRow("installed, release unknown") << true << "" << false << "8.4 (-)";
        QTest::newRow("the system's build") << true << "" << true << "8.4 (system)";
        // A recorded release is not shown once the version is no longer installed.
        QTest::newRow("not installed") << false << "8.4.12" << false << "8.4";
    }
    void labelFollowsTheInstallation()
    {
        QFETCH(bool, installed);
        QFETCH(QString, release);
        QFETCH(bool, system);
        QFETCH(QString, label);
        // The table can't hold a missing value directly, so "" in it becomes nullopt here.
        const auto recorded = release.isEmpty() ? std::nullopt : std::optional(release);
        QCOMPARE(PhpVersionRow::labelFor("8.4", installed, recorded, system), label);
    }

    void statusCellItems_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("not installed") << false << false << false << QStringList{"Install"};
        QTest::newRow("installing") << false << true << false << QStringList{"progress"};
        QTest::newRow("installed") << true << false << false << QStringList{"Installed"};
        QTest::newRow("update available") << true << false << true << QStringList{"Installed", "Update"};
        // The progress takes the place of "Update" while "Installed" stays, since the old build is
        // still there during an update.
        QTest::newRow("updating") << true << true << true << QStringList{"Installed", "progress"};
    }
    void statusCellItems()
    {
        QFETCH(bool, installed);
        QFETCH(bool, downloading);
        QFETCH(bool, update);
        QFETCH(QStringList, items);
        QCOMPARE(PhpVersionRow::itemsFor(installed, downloading, update), items);
    }

    // Every catalogue version has its row, in catalogue order, and the table fits them.
    void rowsFollowTheRecords()
    {
        auto model = makeModel();
        QStringList versions;
        for (const QVariant& row : model->rows())
            versions << row.value<PhpVersionRow*>()->version();
        // The order is newest first and the list is written out in full, so a change to the
        // catalogue has to be made here too.
        QCOMPARE(versions, (QStringList{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}));
        QCOMPARE(model->tableHeight(), 256);

        PhpVersionRow* row = model->row("8.4");
        QSignalSpy changed(row, &PhpVersionRow::changed);
        PhpVersion* php = PhpVersion::find("8.4");
        php->setInstalledVersion(QString("8.4.12"));
        QCOMPARE(row->label(), QString("8.4 (8.4.12)"));
        php->setUpdateAvailable(true);
        QCOMPARE(row->items(), (QStringList{"Installed", "Update"}));
        php->setDownloading(true);
        // The download has two parts. While the CLI flag is set the label reads "1/2"; once it is
        // cleared, with the download still running, it reads "2/2".
        php->setDownloadingCli(true);
        QCOMPARE(row->items(), (QStringList{"Installed", "progress"}));
        QCOMPARE(row->progressLabel(), QString("Downloading 1/2"));
        php->setDownloadingCli(false);
        QCOMPARE(row->progressLabel(), QString("Downloading 2/2"));
        php->setDownloading(false);
        // Six setters were called above. Asking for at least five signals leaves the exact number
        // open but still catches a row that doesn't follow its record.
        QVERIFY(changed.count() >= 5);
        QCOMPARE(model->row("8.6")->label(), QString("8.6"));
        QCOMPARE(model->row("8.6")->items(), QStringList{"Install"});
    }

    // The menu of an installed version ends with "Delete"; the "Open" entries show the bin
    // folder and the version's (or, not installed, the shared) php.ini folder.
    void menuEntriesAndFolders()
    {
        auto model = makeModel();
        // Flattens a menu to its texts, with "---" for a separator, so that entries and their
        // order are compared in one step.
        auto texts = [](const QVariantList& menu) {
            QStringList list;
            for (const QVariant& entry : menu) {
                const QVariantMap map = entry.toMap();
                list << (map["kind"] == "separator" ? QString("---") : map["text"].toString());
            }
            return list;
        };
        QCOMPARE(texts(model->row("8.4")->menu()),
                 (QStringList{"Open PHP Binary Directory", "Open php.ini Directory", "---", "Delete"}));
        QCOMPARE(texts(model->row("8.6")->menu()), (QStringList{"Open PHP Binary Directory", "Open php.ini Directory"}));

        // cleanPath() drops a trailing slash. Without it, equal folders could differ as strings.
        const QString bin = QDir::cleanPath(Paths::binPath());
        const QString configPhp = QDir::cleanPath(Paths::phpConfigPath());
        model->menuAction("8.4", "openBinaryDirectory");
        model->menuAction("8.4", "openIniDirectory");
        model->menuAction("8.6", "openBinaryDirectory");
        model->menuAction("8.6", "openIniDirectory");
        QCOMPARE(m_opened, (QStringList{bin, configPhp + "/84", bin, configPhp}));
    }

    // The distribution's PHP is served through links: its row says so and offers no
    // "Delete" (its links would come back at the next start).
    void systemBuildRow()
    {
        const QString cli = "/usr/bin/php8.2", fpm = "/usr/sbin/php-fpm8.2";
        // This test needs real programs from the system, unlike the stubs used elsewhere. It fails
        // with the names of the packages when they are absent.
        QVERIFY2(QFileInfo(cli).isExecutable() && QFileInfo(fpm).isExecutable(),
                 "the system's PHP 8.2 (php8.2-cli, php8.2-fpm) is needed for this test");
        PhpVersion* php = PhpVersion::find("8.2");
        // 8.2 is not among the versions init() installs, so the place for the link is free. A link
        // to the system's program is what makes the row say "(system)".
        QVERIFY(QFile::link(cli, php->cliBinaryPath()));
        QVERIFY(QFile::link(fpm, php->fpmBinaryPath()));
        auto model = makeModel();
        PhpVersionRow* row = model->row("8.2");
        QVERIFY(row->isInstalled());
        QCOMPARE(row->label(), QString("8.2 (system)"));
        QCOMPARE(row->items(), QStringList{"Installed"});
        // Just the two "Open" entries, with neither the separator nor "Delete".
        QCOMPARE(row->menu().size(), 2);
        // The action is sent although the menu doesn't offer it: the model itself must refuse, not
        // just the menu.
        model->menuAction("8.2", "delete");
        QVERIFY(!model->alertVisible());
    }

    // "Delete" shows the alert its rules pick; only the destructive button deletes.
    void deleteThroughTheAlert_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("cancellable");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("unisolated");
        QTest::newRow("confirmed") << "8.4" << QStringList{} << true << "Confirm Deletion" << "Delete" << true << true
                                   << QStringList{};
        QTest::newRow("cancelled") << "8.4" << QStringList{} << false << "Confirm Deletion" << "Delete" << true
                                   << false << QStringList{};
        // The button is pressed here too, but "OK" only closes the alert, so nothing is deleted.
        QTest::newRow("the active version") << "8.3" << QStringList{} << true << "Cannot Delete Active Version" << "OK"
                                            << false << false << QStringList{};
        // Both sites are expected with "present", in the order given: they are released one after
        // the other before any file goes.
        QTest::newRow("sites use it") << "8.4" << QStringList{"blog", "shop"} << true << "Cannot Delete PHP Version"
                                      << "Unisolate and Delete" << true << true
                                      << QStringList{"blog|present", "shop|present"};
    }
    void deleteThroughTheAlert()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, sites);
        QFETCH(bool, confirm);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(bool, cancellable);
        QFETCH(bool, deleted);
        QFETCH(QStringList, unisolated);
        m_sites->names = sites;
        auto model = makeModel();
        QSignalSpy finished(model.get(), &PhpSettingsModel::deletionFinished);
        QStringList notices;
        // The notice comes from an object shared by the whole run, and the lambda refers to local
        // variables. Tying the connection to this local object ends it when the function returns.
        QObject receiver;
        connect(&AppEvents::shared(), &AppEvents::notified, &receiver, [&](const QString& name) {
            if (name == "PHPVersionDeleted")
                notices << name;
        });

        model->menuAction(version, "delete");
        QVERIFY(model->alertVisible());
        QCOMPARE(model->alertTitle(), title);
        QCOMPARE(model->alertButton(), button);
        QCOMPARE(model->alertCancellable(), cancellable);
        // "OK" is the one button in the table that changes nothing, so it is the one that isn't
        // marked destructive.
        QCOMPARE(model->alertDestructive(), button != "OK");
        // Without sites the message must name the version; with sites it must list them, as in
        // "blog, shop".
        QVERIFY2(model->alertMessage().contains(sites.isEmpty() ? version : sites.join(", ")),
                 qPrintable(model->alertMessage()));

        if (confirm)
            model->confirmAlert();
        else
            model->dismissAlert();
        QVERIFY(!model->alertVisible());
        PhpVersionRow* row = model->row(version);
        if (deleted) {
            // The deletion ends later, through the event loop, so the test waits for its signal
            // before it looks at the row.
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(finished.first().first().toString(), version);
            QCOMPARE(notices.size(), 1);
            QVERIFY(!row->isInstalled());
            QCOMPARE(row->items(), QStringList{"Install"});
            QCOMPARE(row->menu().size(), 2);
        } else {
            // Gives a deletion that was started by mistake the time to show itself before the test
            // claims that nothing happened.
            QTest::qWait(50);
            QCOMPARE(finished.count(), 0);
            QVERIFY(notices.isEmpty());
            QVERIFY(row->isInstalled());
        }
        QCOMPARE(m_sites->unisolated, unisolated);
    }

    // While the sites are unisolated before a deletion, the row says it is busy.
    void rowIsBusyWhileSitesAreUnisolated()
    {
        m_sites->names = {"blog"};
        auto model = makeModel();
        QSignalSpy finished(model.get(), &PhpSettingsModel::deletionFinished);
        model->menuAction("8.4", "delete");
        model->confirmAlert();
        // The event loop hasn't run since the alert was confirmed, so the row must be busy as soon
        // as confirmAlert() returns.
        QVERIFY(model->row("8.4")->items().contains("busy"));
        // A second "Delete" while it runs picks no alert.
        model->menuAction("8.4", "delete");
        QVERIFY(!model->alertVisible());
        // The refused second "Delete" must not lead to a second deletion, and the busy mark must
        // be gone once the first one ends.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!model->row("8.4")->items().contains("busy"));
    }

    // A deletion that could not remove the files leaves the version and says why.
    void failedDeletionIsSaid()
    {
        // Root isn't bound by folder permissions, so the deletion would succeed and the test would
        // fail for the wrong reason.
        if (::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("root removes files from read-only folders; this test runs as an ordinary user (CI: zenktest)");
        auto model = makeModel();
        QSignalSpy finished(model.get(), &PhpSettingsModel::deletionFinished);
        const QString bin = Paths::binPath();
        const auto permissions = QFile::permissions(bin);
        // Removing a file needs write permission on its folder, not on the file, so taking that
        // away from the folder is enough to make the deletion fail.
        QVERIFY(QFile::setPermissions(bin, permissions & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser)));
        model->menuAction("8.4", "delete");
        model->confirmAlert();
        QTRY_COMPARE(finished.count(), 1);
        // Restored before the checks that follow, because a failed check leaves the function at
        // once.
        QVERIFY(QFile::setPermissions(bin, permissions));
        PhpVersionRow* row = model->row("8.4");
        QVERIFY(row->isInstalled());
        QVERIFY2(row->failure().startsWith("Zenk couldn't delete PHP 8.4: "), qPrintable(row->failure()));
        QCOMPARE(row->items(), QStringList{"Installed"});
    }

    // An install that gets nothing from the download host leaves the version as it was,
    // with the reason in the row; the next install clears it.
    void failedInstallIsSaid_data()
    {
        QTest::addColumn<int>("status");  // 0: nothing listens
        QTest::addColumn<QString>("reason");
        // The text ends at the opening bracket because the detail after it comes from the failed
        // connection. The test compares only the beginning.
        QTest::newRow("host unreachable") << 0 << "Zenk couldn't install PHP 8.6: the download host could not be reached (";
        QTest::newRow("HTTP 404") << 404 << "Zenk couldn't install PHP 8.6: the download host answered HTTP 404.";
    }
    void failedInstallIsSaid()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        // With status 0 the server is built but never listens, and the refused address from
        // initTestCase() stays in use.
        StatusServer server(status);
        if (status) {
            QVERIFY(server.listen(QHostAddress::LocalHost));
            pointRuntimesAt("http://127.0.0.1:" + QByteArray::number(server.serverPort()));
        }
        // Runs on every way out, including a failed check, so later tests don't keep asking a
        // server that no longer exists.
        auto restore = qScopeGuard([] { pointRuntimesAt(refusedUrl()); });
        auto model = makeModel();
        PhpVersionRow* row = model->row("8.6");
        PhpVersion* php = PhpVersion::find("8.6");
        php->setFailure("an older failure");

        model->install("8.6");
        // The old failure must vanish as soon as the install starts, not when it ends. This also
        // lets the wait below see only the new one.
        QVERIFY(row->failure().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!row->failure().isEmpty(), 10000);
        QVERIFY2(row->failure().startsWith(reason), qPrintable(row->failure()));
        QVERIFY(!php->downloading());
        QVERIFY(!row->isInstalled());
        QCOMPARE(row->items(), QStringList{"Install"});
        // A failed download must not leave partial files behind. Their names start with a dot, so
        // they are listed only with QDir::Hidden.
        const QStringList leftovers = QDir(Paths::binPath()).entryList({".php86*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(", ")));
    }

    // The switch shows "check_php_updates" (off when absent); it counts only 0.2 s after
    // the pane came into view, and then starts or stops the daily check.
    void updateSwitch()
    {
        auto model = makeModel();
        QVERIFY(!model->checkPhpUpdates());
        model->shown();
        QCOMPARE(m_events, QStringList{"open_php_settings"});
        QVERIFY(!model->isInitialized());

        QSignalSpy changed(model.get(), &PhpSettingsModel::checkPhpUpdatesChanged);
        model->setCheckPhpUpdates(true);
        // Before the pane is ready a change is refused: the value stays off, nothing is stored and
        // no check starts.
        QVERIFY(!model->checkPhpUpdates());
        QVERIFY(changed.count() >= 1);  // the switch shows the kept value again
        QVERIFY(!UserDefaults::value("check_php_updates").isValid());
        QVERIFY(!PhpVersionManager::shared().isChecking());

        QVERIFY(m_initialize->action);
        // Runs the waiting action in place of the real 0.2 s delay. From here on, the same call as
        // before takes effect.
        m_initialize->action();
        QVERIFY(model->isInitialized());
        model->setCheckPhpUpdates(true);
        QVERIFY(model->checkPhpUpdates());
        QCOMPARE(UserDefaults::value("check_php_updates").toBool(), true);
        QVERIFY(PhpVersionManager::shared().isChecking());

        model->setCheckPhpUpdates(false);
        QCOMPARE(UserDefaults::value("check_php_updates").toBool(), false);
        QVERIFY(!PhpVersionManager::shared().isChecking());

        // Showing the pane again neither waits again nor forgets the stored value.
        UserDefaults::setValue("check_php_updates", true);
        // Emptied so that a new wait, if shown() started one, would be visible as a fresh action.
        m_initialize->action = {};
        model->shown();
        QVERIFY(model->checkPhpUpdates());
        QVERIFY(!m_initialize->action);
        // The event counts each opening of the pane, not just the first.
        QCOMPARE(m_events.size(), 2);
    }

    void installerHelpText_data()
    {
        QTest::addColumn<bool>("update");
        // The check state travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("recorded");  // "" for none
        QTest::addColumn<QString>("text");
        QTest::newRow("current, shipped") << false << int(CheckState::answered) << ""
                                          << "You are running the latest version of the Torvane Installer (5.13.0).";
        // The recorded version wins over the shipped 5.13.0, which is named only when none is
        // recorded.
        QTest::newRow("current, downloaded") << false << int(CheckState::answered) << "5.14.1"
                                             << "You are running the latest version of the Torvane Installer (5.14.1).";
        // With an update on offer there is nothing to reassure about, so the text is empty.
        QTest::newRow("update available") << true << int(CheckState::answered) << "" << "";
        QTest::newRow("no answer") << false << int(CheckState::failed) << ""
                                   << "Zenk couldn't check for a newer version of the Torvane Installer (5.13.0).";
        QTest::newRow("asking") << false << int(CheckState::checking) << ""
                                << "Checking for a newer version of the Torvane Installer (5.13.0)…";
    }
    void installerHelpText()
    {
        QFETCH(bool, update);
        QFETCH(int, state);
        QFETCH(QString, recorded);
        QFETCH(QString, text);
        const auto stored = recorded.isEmpty() ? std::nullopt : std::optional(recorded);
        QCOMPARE(PhpSettingsModel::installerHelpTextFor(update, CheckState(state), stored, "5.13.0"), text);
    }

    // Against an API that does not answer, the installer row never claims to be current,
    // and a download that got nothing says so.
    void installerRowWithoutTheApi()
    {
        // Without a recorded version the help text has to fall back to the shipped one, 5.13.0.
        UserDefaults::remove("installed_resource_torvane");
        auto model = makeModel();
        model->installerShown();
        // The refused connection is reported through the event loop, so the state turns to failed
        // a moment after the row is shown.
        QTRY_COMPARE(TorvaneInstallerManager::shared().checkState(), CheckState::failed);
        QCOMPARE(model->installerHelpText(),
                 QString("Zenk couldn't check for a newer version of the Torvane Installer (5.13.0)."));
        // A failed check gives no grounds to offer an update, so the row has no items.
        QVERIFY(model->installerItems().isEmpty());

        QSignalSpy changed(model.get(), &PhpSettingsModel::installerChanged);
        // Called although the row offers no update, to reach the download path. The refusal must
        // end as a message in the row, with the downloading flag cleared.
        model->updateInstaller();
        QTRY_VERIFY(!model->installerFailure().isEmpty());
        QVERIFY2(model->installerFailure().startsWith(
                     "Zenk couldn't download the Torvane Installer: the download host could not be reached ("),
                 qPrintable(model->installerFailure()));
        QVERIFY(!TorvaneInstallerManager::shared().downloading());
        QVERIFY(changed.count() > 0);
    }
};

// No window is needed: the model is driven through its methods, and a core application supplies
// the event loop for the network and the waits.
QTEST_GUILESS_MAIN(PhpSettingsTest)
#include "tst_phpsettings.moc"

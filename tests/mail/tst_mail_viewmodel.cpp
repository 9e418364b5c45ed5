// The mail window's model: fetching after store changes, mailboxes, selection when a
// mail goes, deleting only a mail's own folder, and the texts and orders of the views;
// and the windows' shared store, which ends before the application object does.
#include "capture/mail/MailFolder.h"
#include "capture/mail/MailPresentation.h"
#include "capture/mail/MailViewModel.h"
#include "capture/mail/PersistenceController.h"
#include "tests/support/TestProcesses.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace zenk;

namespace {

StoredMail mail(const QString& id, const QString& subject, int minute, const QString& mailbox = "Default")
{
    StoredMail m;
    m.id = id;
    m.messageId = id + "@x";
    m.subject = subject;
    m.mailbox = mailbox;
    if (minute >= 0) m.date = QDateTime(QDate(2025, 1, 1), QTime(9, minute), Qt::UTC);
    m.addresses = {{"z@x", "Zed", "from"}, {"a@x", "Amy", "from"}, {"to2@x", "", "to"}, {"to1@x", "One", "to"}};
    m.headers = {{"Subject", "Subject: s"}, {"date", "date: d"}, {"From", "From: f"}, {"X-Mailer", "X-Mailer: m"}, {"Date", "Date: D"}};
    return m;
}

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<MailStore> store = MailStore::open(dir.filePath("ZenkCoreData.sqlite"));
    QString folder = dir.filePath("mail/");
    Fixture() { QDir().mkpath(folder); }
    void add(const StoredMail& m) { QVERIFY(store->insert(m)); }
};

QStringList ids(const QList<StoredMail>& mails)
{
    QStringList out;
    for (const auto& m : mails) out.append(m.id.value_or("<none>"));
    return out;
}

constexpr char kStoreChild[] = "--windows-store-child";

// This test run as a program of its own: the windows' store takes a mail, and the program
// says when the store ends and when its application object has ended.
int runWindowsStoreChild(int argc, char* argv[])
{
    {
        QCoreApplication app(argc, argv);
        MailStore& store = PersistenceController::shared().container();
        QObject::connect(&store, &QObject::destroyed, [] {
            std::printf("the store ended\n");
            std::fflush(stdout);
        });
        if (!store.insert(mail("1", "Kept", 1))) {
            std::printf("the store took no mail\n");
            return 2;
        }
    }
    std::printf("the application ended\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestMailViewModel : public QObject {
    Q_OBJECT

private slots:
    void emptyStore()
    {
        Fixture f;
        MailViewModel vm(f.store, f.folder);
        QVERIFY(vm.uniqueMailboxes().isEmpty());
        QCOMPARE(vm.selectedMailbox(), QString());
        QVERIFY(vm.filteredMails().isEmpty());
        vm.selectFirstIfUnselected();
        QCOMPARE(vm.selectedMailID(), std::optional<QString>(QString()));
        QVERIFY(!vm.hasSelectedMail());
    }

    void refetchesOnceAfterABurstOfChanges()
    {
        Fixture f;
        MailViewModel vm(f.store, f.folder);
        QSignalSpy fetched(&vm, &MailViewModel::fetchedMailsChanged);
        for (int i = 0; i < 5; ++i) f.add(mail(QString("m%1").arg(i), "S", i));
        QVERIFY(fetched.wait(2000));
        QTest::qWait(MailViewModel::fetchDebounceMs + 100);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(vm.fetchedMails().size(), 5);
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
        QCOMPARE(vm.mails()->rowCount(), 5);
    }

    void listGrowsOnlyWhenMailsAreAdded()
    {
        Fixture f;
        f.add(mail("a", "A", 1));
        MailViewModel vm(f.store, f.folder);
        QSignalSpy grew(vm.mails(), &MailListModel::grew);
        // The view follows the view model's request, raised with the list's signal.
        QSignalSpy viewSignal(&vm, &MailViewModel::listTopRequestChanged);
        const int top = vm.listTopRequest();
        f.add(mail("b", "B", 2));
        QVERIFY(grew.wait(2000));
        QCOMPARE(grew.size(), 1);
        QCOMPARE(viewSignal.size(), 1);
        QCOMPARE(vm.listTopRequest(), top + 1);
        vm.selectMail(QString("b"));
        vm.deleteSelectedMail();
        QVERIFY(QTest::qWaitFor([&] { return vm.fetchedMails().size() == 1; }, 2000));
        vm.filterMails();
        QCOMPARE(grew.size(), 1);
        QCOMPARE(viewSignal.size(), 1);
    }

    // Delete and Backspace in the list delete the selected mail; other keys are left
    // to the list.
    void listKeysDeleteTheSelectedMail_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("Delete") << int(Qt::Key_Delete) << true;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
        QTest::newRow("D") << int(Qt::Key_D) << false;
        QTest::newRow("Down") << int(Qt::Key_Down) << false;
    }
    void listKeysDeleteTheSelectedMail()
    {
        QFETCH(int, key);
        QFETCH(bool, deletes);
        Fixture f;
        f.add(mail("a", "A", 1));
        f.add(mail("b", "B", 2));
        MailViewModel vm(f.store, f.folder);
        vm.filterMails();
        QVERIFY(QTest::qWaitFor([&] { return vm.fetchedMails().size() == 2; }, 2000));
        vm.selectMail(QString("b"));
        QCOMPARE(vm.handleListKey(key), deletes);
        if (deletes) {
            QVERIFY(QTest::qWaitFor([&] { return vm.fetchedMails().size() == 1; }, 2000));
            QCOMPARE(ids(vm.fetchedMails()), QStringList{"a"});
        } else {
            QTest::qWait(100);
            QCOMPARE(vm.fetchedMails().size(), 2);
        }
    }

    void mailboxesAndFilter()
    {
        Fixture f;
        f.add(mail("a", "A", 1, "default"));
        f.add(mail("b", "B", 2, "Default"));
        f.add(mail("c", "C", 3, "Zoo"));
        MailViewModel vm(f.store, f.folder);
        QCOMPARE(vm.uniqueMailboxes(), (QStringList{"Default", "Zoo", "default"}));
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
        QCOMPARE(ids(vm.filteredMails()), QStringList{"b"});
        QSignalSpy shown(&vm, &MailViewModel::showMailListChanged);
        vm.setSelectedMailbox("default");
        QCOMPARE(ids(vm.filteredMails()), QStringList{"a"});
        QVERIFY(!vm.showMailList());
        QVERIFY(test_wait(vm));
        // The last mail of the selected mailbox goes: the first name takes over.
        vm.deleteMailbox("default");
        QCOMPARE(vm.uniqueMailboxes(), (QStringList{"Default", "Zoo"}));
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
    }

    void selectionAfterDelete_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("selected");
        QTest::newRow("only mail") << QStringList{"a"} << "a" << "<none>";
        QTest::newRow("first of three") << QStringList{"a", "b", "c"} << "c" << "b";   // c is newest: position 0
        QTest::newRow("later one") << QStringList{"a", "b", "c"} << "a" << "b";
        QTest::newRow("middle") << QStringList{"a", "b", "c"} << "b" << "c";
    }
    void selectionAfterDelete()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, deleted);
        QFETCH(QString, selected);
        Fixture f;
        for (int i = 0; i < stored.size(); ++i) f.add(mail(stored.at(i), stored.at(i), i));
        MailViewModel vm(f.store, f.folder);
        vm.selectMail(deleted);
        QVERIFY(vm.hasSelectedMail());
        vm.deleteSelectedMail();
        QCOMPARE(vm.selectedMail() ? vm.selectedMail()->id.value_or("") : QString("<none>"), selected);
        QVERIFY(f.store->fetch(MailStore::Selection::byId, deleted).isEmpty());
    }

    void deleteRemovesOnlyTheMailsOwnFolder()
    {
        Fixture f;
        f.add(mail("id_0123", "own", 1));
        f.add(mail("../outside", "escape", 2));
        f.add(mail("", "empty", 3));
        QDir().mkpath(f.folder + "0123/sub");
        QDir().mkpath(f.folder + "other");
        QDir().mkpath(f.dir.filePath("outside"));
        MailViewModel vm(f.store, f.folder);
        for (const StoredMail& m : vm.fetchedMails()) vm.deleteMail(m);
        QVERIFY(!QFileInfo::exists(f.folder + "0123"));
        QVERIFY(QFileInfo::exists(f.folder + "other"));
        QVERIFY(QFileInfo::exists(f.dir.filePath("outside")));
        QVERIFY(QFileInfo::exists(f.folder));
        QVERIFY(f.store->fetch().isEmpty());
        // A link in the mail folder is removed, not followed.
        QVERIFY(QFile::link(f.dir.filePath("outside"), f.folder + "linked"));
        QVERIFY(removeMailFolder(f.folder, "linked"));
        QVERIFY(QFileInfo::exists(f.dir.filePath("outside")));
    }

    void selectMailAndRowAndFirst()
    {
        Fixture f;
        f.add(mail("a", "A", 1));
        f.add(mail("b", "B", 2));
        MailViewModel vm(f.store, f.folder);
        vm.selectMail(QString("nope"));
        QCOMPARE(vm.selectedMailID(), std::optional<QString>("nope"));
        QVERIFY(!vm.hasSelectedMail());
        vm.selectRow(1);
        QCOMPARE(*vm.selectedMail()->id, QString("a"));
        QCOMPARE(vm.selectedMailID(), std::optional<QString>("nope"));   // a click keeps the requested id
        vm.selectFirstIfUnselected();                                      // an id was requested already
        QCOMPARE(*vm.selectedMail()->id, QString("a"));
        MailViewModel fresh(f.store, f.folder);
        fresh.selectFirstIfUnselected();
        QCOMPARE(*fresh.selectedMail()->id, QString("b"));
        const QVariantMap detail = fresh.detail();
        QCOMPARE(detail.value("fromAddress").toString(), QString("a@x"));
        QCOMPARE(fresh.headerLines(),
                 (QStringList{"Date: D", "From: f", "Subject: s", "X-Mailer: m", "date: d"}));
        const QVariantList to = detail.value("to").toList();
        QCOMPARE(to.first().toMap().value("text").toString(), QString("to1@x,"));
        QCOMPARE(to.last().toMap().value("text").toString(), QString("to2@x"));
        QCOMPARE(detail.value("hasDisclosure").toBool(), false);
        QVERIFY(fresh.showRightSidebar());
        fresh.toggleInspector();
        QVERIFY(!fresh.showRightSidebar());
        // As the application selects a mail after a notification click.
        QVERIFY(QMetaObject::invokeMethod(&fresh, "selectMail", Q_ARG(QString, "a")));
        QCOMPARE(*fresh.selectedMail()->id, QString("a"));
        QVERIFY(QMetaObject::invokeMethod(&fresh, "filterMails"));
    }

    void attachmentsOpenOnlyInsideTheMailFolder()
    {
        Fixture f;
        StoredMail m = mail("x", "X", 1);
        QDir().mkpath(f.folder + "x");
        QFile inside(f.folder + "x/a.txt");
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();
        QFile outside(f.dir.filePath("secret"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        m.attachments = {{"a.txt", "text/plain", f.folder + "x/a.txt", "1"},
                         {"b", "", f.folder + "x/../../secret", "1"},
                         {"c", "", f.folder + "x/missing", "1"},
                         {"d", "", "relative/a.txt", "1"}};
        f.add(m);
        MailViewModel vm(f.store, f.folder);
        vm.selectMail(QString("x"));
        QCOMPARE(vm.attachmentPathToOpen(0), QFileInfo(f.folder + "x/a.txt").canonicalFilePath());
        for (int i : {1, 2, 3, 4, -1}) QCOMPARE(vm.attachmentPathToOpen(i), QString());
    }

    // What the body shows: the HTML body; for a plain-text mail its text as escaped HTML
    // (the catcher's form, or one made from the text when the mail has none).
    void bodyHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textAsHtml");
        QTest::addColumn<QString>("shown");
        QTest::newRow("html mail") << "<p>hi</p>" << "hi" << "<p>hi</p>" << "<p>hi</p>";
        QTest::newRow("plain text") << "" << "a < b\nc" << "<p>a &lt; b<br/>\nc</p>" << "<p>a &lt; b<br/>\nc</p>";
        QTest::newRow("plain text without its html form") << "" << "<script>x</script>" << ""
                                                           << "<p>&lt;script&gt;x&lt;/script&gt;</p>";
        QTest::newRow("no body") << "" << "" << "" << "";
    }
    void bodyHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, textAsHtml);
        QFETCH(QString, shown);
        Fixture f;
        StoredMail m = mail("x", "S", 1);
        m.html = html;
        m.text = text;
        m.textAsHtml = textAsHtml;
        f.add(m);
        MailViewModel vm(f.store, f.folder);
        vm.selectMail(QString("x"));
        QCOMPARE(vm.detail().value("bodyHtml").toString(), shown);
        // The source window still shows the mail's own HTML.
        QCOMPARE(vm.detail().value("html").toString(), html);
    }

    // The parts a body may show by Content-ID: files of the mail's own folder only, each
    // with the type it was sent with; the attachment list names every part.
    void inlinePartsAreTheMailsOwnFiles()
    {
        Fixture f;
        QDir().mkpath(f.folder + "x");
        for (const QString& name : {QString("x/logo.png"), QString("x/a.txt")}) {
            QFile file(f.folder + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile outside(f.dir.filePath("secret.png"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        StoredMail m = mail("id_x", "S", 1);
        m.attachments = {{"logo.png", "image/png", f.folder + "x/logo.png", "1", "logo@shop.test"},
                         {"a.txt", "text/plain", f.folder + "x/a.txt", "1"},
                         {"secret.png", "image/png", f.folder + "x/../../secret.png", "1", "secret@shop.test"},
                         {"gone.png", "image/png", f.folder + "x/gone.png", "1", "gone@shop.test"}};
        f.add(m);
        MailViewModel vm(f.store, f.folder);
        vm.selectMail(QString("id_x"));
        const QVariantList parts = vm.detail().value("inlineParts").toList();
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().toMap(), (QVariantMap{{"contentId", "logo@shop.test"},
                                                     {"contentType", "image/png"},
                                                     {"path", QFileInfo(f.folder + "x/logo.png").canonicalFilePath()}}));
        QStringList names;
        for (const QVariant& a : vm.detail().value("attachments").toList()) names << a.toMap().value("filename").toString();
        QCOMPARE(names, (QStringList{"a.txt", "gone.png", "logo.png", "secret.png"}));
    }

    void texts()
    {
        const QDateTime now(QDate(2025, 5, 2), QTime(15, 0));
        QCOMPARE(listDate(QDateTime(QDate(2025, 5, 2), QTime(9, 5)), now), QString("09:05"));
        QCOMPARE(listDate(QDateTime(QDate(2024, 3, 3), QTime(9, 5)), now), QString("03.03.2024"));
        QCOMPARE(listDate(std::nullopt, now), QString::fromUtf8("\u2013"));
        QCOMPARE(formattedDate(QDateTime(QDate(2025, 3, 5), QTime(14, 7))), QString("05.03.2025, 14:07"));
        QCOMPARE(formattedDate(std::nullopt), QString::fromUtf8("\u2013"));
        const QList<std::pair<std::optional<QString>, QString>> sizes = {
            {"1024", "1024 Bytes"}, {"1025", "1 KB"}, {"2047", "1 KB"}, {"2048", "2 KB"}, {"1048576", "1024 KB"},
            {"abc", "0 Bytes"}, {"", "0 Bytes"}, {std::nullopt, "0 Bytes"}, {"-5", "-5 Bytes"}, {" 5", "0 Bytes"},
            {"+7", "7 Bytes"}, {"99999999999999999999", "0 Bytes"}};
        for (const auto& [in, out] : sizes) QCOMPARE(formattedSize(in), out);
        QCOMPARE(attachmentIconName(QString("image/png")), std::optional<QString>("photo"));
        QCOMPARE(attachmentIconName(QString("text/html")), std::optional<QString>("doc.plaintext"));
        QCOMPARE(attachmentIconName(QString("Image/PNG")), std::nullopt);
        QCOMPARE(attachmentIconName(QString("application/pdf")), std::nullopt);
        QCOMPARE(attachmentIconName(std::nullopt), std::nullopt);
        QCOMPARE(mailEnvSettingsText(2525, true),
                 QString("MAIL_MAILER=smtp\nMAIL_HOST=127.0.0.1\nMAIL_PORT=2525\nMAIL_USERNAME=\"${APP_NAME}\"\nMAIL_ENCRYPTION=null\n"));
        QVERIFY(mailEnvSettingsText(2626, false).endsWith("MAIL_PORT=2626\nMAIL_USERNAME=\"${APP_NAME}\"\nMAIL_ENCRYPTION=null"));
        StoredMail bare;
        QCOMPARE(rowSender(bare), QString::fromUtf8("\u2013"));
        QCOMPARE(rowSubject(bare), QString::fromUtf8("\u2013"));
    }

    void splitViewFrames()
    {
        SplitViewRestore r = restoreSplitViewFrames(QStringList{"0.000000, 0.000000, 420.000000, 600.000000, NO", "421, 0, 300, 600, NO"}, true);
        QCOMPARE(r.hidden, (QList<std::pair<int, bool>>{{0, false}, {1, false}}));
        QCOMPARE(r.dividers, (QList<std::pair<int, double>>{{0, 420.0}, {1, 300.0}}));
        r = restoreSplitViewFrames(QVariantList{5, "0, 0, 10, 20, yes", "0, 0, 30"}, true);
        QCOMPARE(r.hidden, (QList<std::pair<int, bool>>{{1, true}}));
        QCOMPARE(r.dividers, (QList<std::pair<int, double>>{{1, 10.0}}));
        r = restoreSplitViewFrames(QStringList{"0, 0, abc, 20, 00T"}, true);
        QCOMPARE(r.hidden.first().second, true);
        QCOMPARE(r.dividers.first().second, 0.0);
        QVERIFY(restoreSplitViewFrames(QString("not a list"), true).hidden.isEmpty());
        QCOMPARE(restoreSplitViewFrames(QStringList{splitViewFrameEntry(0, 0, 331, 600, true)}, true).dividers.first().second, 331.0);

        // What the panes save is what they restore, through the user defaults file.
        Fixture f;
        MailViewModel vm(f.store, f.folder);
        QCOMPARE(vm.restoredPaneWidths(), (QVariantList{-1.0, -1.0}));
        vm.savePaneFrames(420.5, 300, 600, false);
        QCOMPARE(vm.restoredPaneWidths(), (QVariantList{420.5, 300.0}));
    }

    void bodyLoadsNothingFromOutside()
    {
        // A mail's inline parts pass to its own scheme handler, which serves only the parts
        // of the mail the page shows.
        for (const char* allowed : {"data:text/html;charset=UTF-8,%3Cp%3Ex", "about:blank", "blob:abc", "cid:logo"})
            QVERIFY2(mailBodyAllowsRequest(QUrl(allowed)), allowed);
        for (const char* blocked : {"https://tracker.example/pixel.gif", "http://127.0.0.1:2304/cli/mail", "file:///etc/passwd",
                                    "ftp://x/y", "ws://127.0.0.1/ws", "zenk-mail://page/x.png", "qrc:/x", "relative.png"})
            QVERIFY2(!mailBodyAllowsRequest(QUrl(blocked)), blocked);
        QVERIFY(mailBodyKeepsNavigation(false, QUrl("data:text/html,x")));
        QVERIFY(mailBodyKeepsNavigation(true, QUrl()));
        QVERIFY(!mailBodyKeepsNavigation(true, QUrl("https://example.org")));
        QVERIFY(!mailBodyKeepsNavigation(true, QUrl("#anchor")));
    }

    void onlyWebAndMailLinksOpenOnTheDesktop_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://shop.test/orders/7" << true;
        QTest::newRow("https with a token") << "https://shop.test/reset?token=abc" << true;
        QTest::newRow("mailto") << "mailto:support@shop.test?subject=Order" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://shop.test/" << true;
        QTest::newRow("file") << "file:///home/dev/.ssh/id_ed25519" << false;
        QTest::newRow("smb") << "smb://attacker.example/share" << false;
        QTest::newRow("zenk") << "zenk://site/unlink?name=shop" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << false;
        QTest::newRow("ftp") << "ftp://files.example/x" << false;
        QTest::newRow("about") << "about:blank" << false;
        QTest::newRow("an application's scheme") << "vscode://file/etc/passwd" << false;
        QTest::newRow("anchor without a scheme") << "#section" << false;
        QTest::newRow("relative path") << "orders/7" << false;
        QTest::newRow("https that does not parse") << "https://shop test/" << false;
    }
    void onlyWebAndMailLinksOpenOnTheDesktop()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QCOMPARE(mailLinkOpensOnDesktop(QUrl(url)), opens);
    }

    // Navigation that is not a clicked link (a form, a redirect) stays in the body only for
    // what the view shows itself: the engine would hand any other scheme to the desktop.
    void otherNavigationStaysOnlyForWhatTheBodyShows_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the mail's html") << "data:text/html;charset=UTF-8,%3Cp%3Ex" << true;
        QTest::newRow("about:blank") << "about:blank" << true;
        QTest::newRow("https form") << "https://shop.test/subscribe" << true;
        QTest::newRow("http redirect") << "http://shop.test/" << true;
        QTest::newRow("zenk form") << "zenk://site/unlink" << false;
        QTest::newRow("mailto form") << "mailto:x@shop.test" << false;
        QTest::newRow("smb redirect") << "smb://attacker.example/share" << false;
        QTest::newRow("file redirect") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
    }
    void otherNavigationStaysOnlyForWhatTheBodyShows()
    {
        QFETCH(QString, url);
        QFETCH(bool, kept);
        QCOMPARE(mailBodyKeepsNavigation(false, QUrl(url)), kept);
    }

    void theWindowsStoreEndsBeforeTheApplicationObject()
    {
        // Its database connection and thread end while Qt's SQL layer is still there.
        const QString failure = test::runsOwnModeInOrder(QString::fromLatin1(kStoreChild), "the store ended",
                                                         "the application ended");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

private:
    static bool test_wait(MailViewModel& vm)
    {
        return QTest::qWaitFor([&] { return vm.showMailList(); }, 1000);
    }
};

int main(int argc, char* argv[])
{
    return test::guilessMainWithOwnMode<TestMailViewModel>(argc, argv, kStoreChild, runWindowsStoreChild);
}

#include "tst_mail_viewmodel.moc"

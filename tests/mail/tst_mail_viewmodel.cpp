// The mail window's model: reading a page at a time and only while shown, store changes
// as inserted and removed rows, bodies only of the opened mail, mailboxes, selection when
// a mail goes, deleting only a mail's own folder, and the texts and orders of the views;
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

// Until the model's reads (queued on the store's thread) have come back.
bool settled(MailViewModel& vm)
{
    return QTest::qWaitFor([&] { return !vm.reading(); }, 5000);
}

// A model shown in a window, with its first reads done.
bool show(MailViewModel& vm)
{
    vm.setShown(true);
    return settled(vm);
}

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
        QVERIFY(show(vm));
        QVERIFY(vm.uniqueMailboxes().isEmpty());
        QCOMPARE(vm.selectedMailbox(), QString());
        QCOMPARE(vm.mails()->rowCount(), 0);
        vm.selectFirstIfUnselected();
        QCOMPARE(vm.selectedMailID(), std::optional<QString>(QString()));
        QVERIFY(!vm.hasSelectedMail());
    }

    void readsOnceAfterABurstOfChanges()
    {
        Fixture f;
        MailViewModel vm(f.store, f.folder);
        QVERIFY(show(vm));
        QSignalSpy read(&vm, &MailViewModel::readFinished);
        for (int i = 0; i < 5; ++i) f.add(mail(QString("m%1").arg(i), "S", i));
        QVERIFY(read.wait(2000));
        QTest::qWait(MailViewModel::fetchDebounceMs + 100);
        QCOMPARE(read.size(), 1);
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
        QCOMPARE(vm.mails()->rowCount(), 5);
    }

    void listGrowsOnlyWhenMailsAreAdded()
    {
        Fixture f;
        f.add(mail("a", "A", 1));
        MailViewModel vm(f.store, f.folder);
        QVERIFY(show(vm));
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
        QVERIFY(QTest::qWaitFor([&] { return vm.hasSelectedMail(); }, 2000));
        vm.deleteSelectedMail();
        QVERIFY(QTest::qWaitFor([&] { return vm.mails()->rowCount() == 1; }, 2000));
        vm.filterMails();
        QVERIFY(settled(vm));
        QCOMPARE(grew.size(), 1);
        QCOMPARE(viewSignal.size(), 1);
    }

    // A mailbox of thousands: the list reads a page at a time in the store's order and
    // without bodies, nothing while no window shows it, and takes changes as inserted
    // and removed rows; only the opened mail is read with its bodies.
    void aLargeMailboxIsReadAPageAtATime()
    {
        Fixture f;
        constexpr int stored = 3000;
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        auto numbered = [&](int i, const QString& mailbox = "Default") {
            StoredMail m = mail(QString("m%1").arg(i), QString("S%1").arg(i), -1, mailbox);
            m.date = start.addSecs(i);
            m.text = QString("text of %1").arg(i);
            m.raw = QString(4000, QChar('r'));
            return m;
        };
        for (int i = 0; i < stored; ++i) f.store->insertQueued(numbered(i), {});
        // Two mails of the same second, told apart by subject; mails of another mailbox
        // and one without a date, which comes last.
        StoredMail late = numbered(stored);
        late.subject = "B";
        StoredMail early = numbered(stored);
        early.id = "m-same-second";
        early.subject = "A";
        for (const StoredMail& m : {late, early, numbered(stored + 1, "Other")}) f.store->insertQueued(m, {});
        StoredMail undated = mail("undated", "U", -1);
        f.store->insertQueued(undated, {});
        f.store->waitForQueued();
        QStringList expected{"m-same-second", QString("m%1").arg(stored)};
        for (int i = stored - 1; i >= 0; --i) expected.append(QString("m%1").arg(i));
        expected.append("undated");

        MailViewModel vm(f.store, f.folder);
        MailListModel& list = *vm.mails();
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);

        // Not shown: store changes are not read.
        const MailStore::ReadCounts before = f.store->readCounts();
        f.add(numbered(stored + 2, "Other"));
        QTest::qWait(MailViewModel::fetchDebounceMs + 200);
        QCOMPARE(f.store->readCounts().reads, before.reads);
        QCOMPARE(list.rowCount(), 0);

        QVERIFY(show(vm));
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
        QCOMPARE(list.rowCount(), MailViewModel::pageSize);
        QCOMPARE(list.total(), qint64(expected.size()));
        QCOMPARE(ids(list.rows()), expected.mid(0, MailViewModel::pageSize));
        QVERIFY(!list.rows().first().text && !list.rows().first().raw);
        QCOMPARE(list.data(list.index(0), MailListModel::SenderRole).toString(), QString("z@x"));
        QCOMPARE(f.store->readCounts().mailsWithBodies, before.mailsWithBodies);

        // The view scrolls to the end of what is loaded: the next page follows on.
        QVERIFY(list.canFetchMore({}));
        list.fetchMore({});
        QVERIFY(QTest::qWaitFor([&] { return list.rowCount() == 2 * MailViewModel::pageSize; }, 5000));
        QCOMPARE(ids(list.rows()), expected.mid(0, 2 * MailViewModel::pageSize));
        QCOMPARE(f.store->readCounts().mailsWithBodies, before.mailsWithBodies);

        // Opening a mail reads that mail's bodies, no other.
        vm.selectRow(150);
        QVERIFY(settled(vm));
        QCOMPARE(*vm.selectedMail()->id, expected.at(150));
        QCOMPARE(vm.detail().value("raw").toString().size(), 4000);
        QCOMPARE(f.store->readCounts().mailsWithBodies, before.mailsWithBodies + 1);
        QCOMPARE(vm.selectedRow(), 150);

        // Changes while shown: new mails are inserted at the top, a deleted one removed,
        // nothing reset; the selected mail keeps its place among the rows.
        resets.clear();
        inserted.clear();
        for (int i = 1; i <= 3; ++i) f.add(numbered(stored + 10 + i));
        QVERIFY(QTest::qWaitFor([&] { return list.total() == qint64(expected.size()) + 3; }, 3000));
        QVERIFY(!inserted.isEmpty());
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(ids(list.rows().mid(0, 4)), (QStringList{QString("m%1").arg(stored + 13), QString("m%1").arg(stored + 12),
                                                           QString("m%1").arg(stored + 11), "m-same-second"}));
        QCOMPARE(vm.selectedRow(), 153);
        removed.clear();
        QCOMPARE(f.store->remove(MailStore::Selection::byId, expected.at(10), {}).value_or(0), 1);
        QVERIFY(removed.wait(3000));
        QVERIFY(!ids(list.rows()).contains(expected.at(10)));
        QCOMPARE(vm.selectedRow(), 152);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(f.store->readCounts().mailsWithBodies, before.mailsWithBodies + 1);

        // Closed again: nothing more is read until it shows again.
        vm.setShown(false);
        QVERIFY(settled(vm));
        const quint64 readsClosed = f.store->readCounts().reads;
        f.add(numbered(stored + 20));
        QTest::qWait(MailViewModel::fetchDebounceMs + 200);
        QCOMPARE(f.store->readCounts().reads, readsClosed);
        QVERIFY(show(vm));
        QCOMPARE(ids(list.rows()).first(), QString("m%1").arg(stored + 20));
        QCOMPARE(resets.size(), 0);
    }

    // A burst of 600 mails while a mail is read: the mail the user chose stays selected
    // and keeps its row (rows are inserted above it, none of the loaded ones is let go),
    // at every read of the burst, and what the detail shows (header lines, Message-ID,
    // body) is all that one mail's.
    void theMailBeingReadStaysThroughABurst()
    {
        Fixture f;
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        auto numbered = [&](const QString& prefix, int i) {
            StoredMail m = mail(QString("%1-%2").arg(prefix).arg(i), QString("%1 %2").arg(prefix).arg(i), -1);
            m.date = start.addSecs(i);
            m.messageId = QString("%1-%2@burst.test").arg(prefix).arg(i);
            m.headers = {{"Message-ID", QString("Message-ID: <%1>").arg(*m.messageId)}};
            m.text = QString("body %1").arg(i);
            return m;
        };
        for (int i = 0; i < 150; ++i) f.store->insertQueued(numbered("old", i), {});
        f.store->waitForQueued();
        MailViewModel vm(f.store, f.folder);
        MailListModel& list = *vm.mails();
        QVERIFY(show(vm));
        QCOMPARE(list.rowCount(), MailViewModel::pageSize);
        vm.selectRow(60);
        QVERIFY(settled(vm));
        const StoredMail chosen = *vm.selectedMail();
        QCOMPARE(*chosen.id, QString("old-89"));

        // At every change the list and the selection show, the selected row is the chosen mail.
        QStringList wrong;
        auto check = [&] {
            const int row = vm.selectedRow();
            if (row < 0 || row >= list.rowCount() || list.rows().at(row).pk != chosen.pk)
                wrong.append(QString("row %1 of %2").arg(row).arg(list.rowCount()));
        };
        connect(&vm, &MailViewModel::selectedRowChanged, this, check);
        connect(&vm, &MailViewModel::readFinished, this, check);
        int reads = 0;
        connect(&vm, &MailViewModel::readFinished, this, [&] { ++reads; });

        for (int i = 0; i < 600; ++i) {
            f.store->insertQueued(numbered("burst", 1000 + i), {});
            if (i % 40 == 39) QTest::qWait(MailViewModel::fetchDebounceMs / 2);
        }
        f.store->waitForQueued();
        QVERIFY(QTest::qWaitFor([&] { return list.total() == 750 && !vm.reading(); }, 10000));
        QTest::qWait(MailViewModel::fetchDebounceMs + 100);
        QVERIFY(settled(vm));
        QVERIFY2(reads > 2, "the burst was read in one go: it does not show rows arriving while a mail is read");
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
        QCOMPARE(vm.selectedMail()->pk, chosen.pk);
        QCOMPARE(vm.selectedRow(), 660);
        // The list is still the store's order from its top: the next page joins on.
        const auto stored = f.store->read(MailStore::Selection::exactMailbox, "Default", list.rowCount(), 0,
                                          MailStore::Bodies::without);
        QVERIFY(stored);
        QCOMPARE(ids(list.rows()), ids(*stored));

        // Header, Message-ID and body of one mail.
        QCOMPARE(vm.headerLines(), QStringList{"Message-ID: <old-89@burst.test>"});
        QCOMPARE(vm.detail().value("id").toString(), QString("old-89"));
        QCOMPARE(vm.detail().value("subject").toString(), QString("old 89"));
        QVERIFY2(vm.detail().value("bodyHtml").toString().contains("body 89"), qPrintable(vm.detail().value("bodyHtml").toString()));

        // A deletion inside what was read still removes its row; the chosen one stays.
        QCOMPARE(f.store->remove(MailStore::Selection::byId, "burst-1500", {}).value_or(0), 1);
        QVERIFY(QTest::qWaitFor([&] { return !ids(list.rows()).contains("burst-1500"); }, 3000));
        QVERIFY(settled(vm));
        QCOMPARE(vm.selectedRow(), 659);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    }

    // The list's order is the store's, mail for mail.
    void comesBeforeIsTheStoresOrder()
    {
        Fixture f;
        const QDateTime at(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
        QList<StoredMail> mails;
        int n = 0;
        for (const std::optional<QString>& subject : {std::optional<QString>(), std::optional<QString>("b"),
                                                      std::optional<QString>("B"), std::optional<QString>("\u00e9"),
                                                      std::optional<QString>("a")}) {
            for (const std::optional<QDateTime>& date : {std::optional<QDateTime>(), std::optional<QDateTime>(at),
                                                         std::optional<QDateTime>(at.addMSecs(1))}) {
                StoredMail m = mail(QString("m%1").arg(n++), QString(), -1);
                m.subject = subject;
                m.date = date;
                mails.append(m);
                mails.append(m);   // the same again: told apart by the store's key
                mails.last().id = QString("m%1").arg(n++);
            }
        }
        for (const StoredMail& m : mails) f.add(m);
        const auto stored = f.store->read(MailStore::Selection::all, {}, -1, 0, MailStore::Bodies::without);
        QVERIFY(stored);
        QCOMPARE(stored->size(), mails.size());
        for (qsizetype i = 0; i + 1 < stored->size(); ++i) {
            QVERIFY2(MailStore::comesBefore(stored->at(i), stored->at(i + 1)), qPrintable(QString::number(i)));
            QVERIFY(!MailStore::comesBefore(stored->at(i + 1), stored->at(i)));
        }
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
        QVERIFY(show(vm));
        QCOMPARE(vm.mails()->rowCount(), 2);
        vm.selectMail(QString("b"));
        QVERIFY(settled(vm));
        QCOMPARE(vm.handleListKey(key), deletes);
        if (deletes) {
            QVERIFY(QTest::qWaitFor([&] { return vm.mails()->rowCount() == 1; }, 2000));
            QCOMPARE(ids(vm.mails()->rows()), QStringList{"a"});
        } else {
            QTest::qWait(MailViewModel::fetchDebounceMs + 100);
            QCOMPARE(vm.mails()->rowCount(), 2);
        }
    }

    void mailboxesAndFilter()
    {
        Fixture f;
        f.add(mail("a", "A", 1, "default"));
        f.add(mail("b", "B", 2, "Default"));
        f.add(mail("c", "C", 3, "Zoo"));
        MailViewModel vm(f.store, f.folder);
        QVERIFY(show(vm));
        QCOMPARE(vm.uniqueMailboxes(), (QStringList{"Default", "Zoo", "default"}));
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
        QCOMPARE(ids(vm.mails()->rows()), QStringList{"b"});
        QSignalSpy shown(&vm, &MailViewModel::showMailListChanged);
        vm.setSelectedMailbox("default");
        QVERIFY(!vm.showMailList());
        QVERIFY(settled(vm));
        QCOMPARE(ids(vm.mails()->rows()), QStringList{"a"});
        QVERIFY(test_wait(vm));
        // The last mail of the selected mailbox goes: the first name takes over.
        vm.deleteMailbox("default");
        QVERIFY(QTest::qWaitFor([&] { return vm.uniqueMailboxes() == QStringList{"Default", "Zoo"}; }, 2000));
        QCOMPARE(vm.selectedMailbox(), QString("Default"));
        QCOMPARE(ids(vm.mails()->rows()), QStringList{"b"});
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
        QVERIFY(show(vm));
        vm.selectMail(deleted);
        QVERIFY(settled(vm));
        QVERIFY(vm.hasSelectedMail());
        vm.deleteSelectedMail();
        QVERIFY(settled(vm));
        QCOMPARE(vm.selectedMail() ? vm.selectedMail()->id.value_or("") : QString("<none>"), selected);
        QVERIFY(QTest::qWaitFor([&] { return f.store->fetch(MailStore::Selection::byId, deleted).isEmpty(); }, 2000));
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
        QVERIFY(show(vm));
        QCOMPARE(vm.mails()->rowCount(), 3);
        for (const StoredMail& m : QList<StoredMail>(vm.mails()->rows())) vm.deleteMail(m);
        QVERIFY(QTest::qWaitFor([&] { return f.store->fetch().isEmpty(); }, 2000));
        QVERIFY(!QFileInfo::exists(f.folder + "0123"));
        QVERIFY(QFileInfo::exists(f.folder + "other"));
        QVERIFY(QFileInfo::exists(f.dir.filePath("outside")));
        QVERIFY(QFileInfo::exists(f.folder));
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
        QVERIFY(show(vm));
        vm.selectMail(QString("nope"));
        QVERIFY(settled(vm));
        QCOMPARE(vm.selectedMailID(), std::optional<QString>("nope"));
        QVERIFY(!vm.hasSelectedMail());
        vm.selectRow(1);
        QVERIFY(settled(vm));
        QCOMPARE(*vm.selectedMail()->id, QString("a"));
        QCOMPARE(vm.selectedRow(), 1);
        QCOMPARE(vm.selectedMailID(), std::optional<QString>("nope"));   // a click keeps the requested id
        vm.selectFirstIfUnselected();                                      // an id was requested already
        QVERIFY(settled(vm));
        QCOMPARE(*vm.selectedMail()->id, QString("a"));
        // A window that asks before its list is read gets the first mail once it is.
        MailViewModel fresh(f.store, f.folder);
        fresh.selectFirstIfUnselected();
        QVERIFY(!fresh.hasSelectedMail());
        QVERIFY(show(fresh));
        QVERIFY(settled(fresh));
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
        QVERIFY(settled(fresh));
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
        QVERIFY(settled(vm));
        QCOMPARE(vm.attachmentPathToOpen(0), QFileInfo(f.folder + "x/a.txt").canonicalFilePath());
        for (int i : {1, 2, 3, 4, -1}) QCOMPARE(vm.attachmentPathToOpen(i), QString());
    }

    // What the body shows: the HTML body; for a plain-text mail its text as escaped HTML
    // (the catcher's form, or one made from the text when the mail has none) in the page
    // that sets its font and inset.
    void bodyHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textAsHtml");
        QTest::addColumn<QString>("shown");
        QTest::newRow("html mail") << "<p>hi</p>" << "hi" << "<p>hi</p>" << "<p>hi</p>";
        QTest::newRow("plain text") << "" << "a < b\nc" << "<p>a &lt; b<br/>\nc</p>"
                                    << plainTextBodyPage("<p>a &lt; b<br/>\nc</p>");
        QTest::newRow("plain text without its html form") << "" << "<script>x</script>" << ""
                                                           << plainTextBodyPage("<p>&lt;script&gt;x&lt;/script&gt;</p>");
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
        QVERIFY(settled(vm));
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
        QVERIFY(settled(vm));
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

// The rules of the services screens: order and groups, the selection, the detail's
// rows and tail, the clone port, the inline commit, the sheets' phases and enabling,
// the card row's paging, the log filter and the append decision, the popover's list.

#include "tests/support/ManualDebouncer.h"

#include "services/optional/AvailableService.h"
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServiceConfigurationModel.h"
#include "servicesui/ServiceLogModel.h"
#include "servicesui/ServiceSheetModel.h"
#include "servicesui/ServicesPageModel.h"
#include "servicesui/ServicesRules.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace zenk;
using namespace zenk::servicesui;

namespace {

// Builds a complete stored service record for the tests. Each call draws a new random id, so two
// records made from the same arguments are still different services. A test that later selects or
// compares a record has to keep the returned object and not build it again. The port default suits
// tests that never look at the port.
StoredService stored(const QString& type, const QString& name, const QString& port = QStringLiteral("7001"))
{
    StoredService s;
    s.id = QUuid::createUuid();
    s.type = {type};
    s.name = name;
    s.port = port;
    s.version = QStringLiteral("1.0");
    s.source = QStringLiteral("https://example.invalid/a.zip");
    return s;
}

// Keeps the order of the list it is given, so comparing the result with a literal list checks the
// sort order as well as the content.
QStringList names(const QList<StoredService>& list)
{
    QStringList out;
    for (const StoredService& s : list)
        out.append(s.name);
    return out;
}

// Builds one catalogue entry behind a shared pointer. The download source is left unset, so a test
// that starts an install fills it in on the returned entry first, as
// failedDownloadLeavesTheDownloadingPhase does. Without the last argument the entry belongs to the
// database category.
AvailableServicePtr entry(const QString& type, const QString& label, const QString& version, const QString& port,
                          const QStringList& categories = {QStringLiteral("database")})
{
    auto e = std::make_shared<AvailableService>();
    e->type = type;
    e->label = label;
    e->version = version;
    e->defaultPort = port;
    e->categories = categories;
    return e;
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data fills the rows
// for the slot with the same name without the suffix. Each test builds its own ServiceViewModel
// and puts the page, sheet or configuration model on top of it, so no records or selection pass
// from one test to the next. The delays are injected: a test that holds a ManualDebouncer state
// decides with fire() when a waiting action runs, while filter results and downloads still need
// real waiting.
class ServicesUiRulesTest : public QObject {
    Q_OBJECT

private slots:
    // --- list and page ---

    void groupsInCodePointOrder()
    {
        // The records are stored in an order that matches neither the groups nor the names, so a
        // result that merely kept the input order would fail.
        const QList<StoredService> list{stored(QStringLiteral("minio"), QStringLiteral("S3")),
                                        stored(QStringLiteral("custom"), QStringLiteral("Own")),
                                        stored(QStringLiteral("typesense"), QStringLiteral("TS")),
                                        stored(QStringLiteral("postgresql"), QStringLiteral("PG")),
                                        stored(QStringLiteral("redis"), QStringLiteral("R")),
                                        stored(QStringLiteral("mongodb"), QStringLiteral("Mongo")),
                                        stored(QStringLiteral("vortel"), QStringLiteral("WS")),
                                        stored(QStringLiteral("mysql"), QStringLiteral("My"))};
        // Groups compare by code point, so upper case comes before lower case: "custom" starts
        // with 0x63 and lands after "Storage", which starts with 0x53. An order that ignored case
        // would put it between "Cache & Queue" and "Database". In the Database card the stored
        // order PG, Mongo, My stays, though sorting by name would begin with Mongo.
        QStringList groups;
        for (const ServiceGroup& g : groupedServices(list))
            groups.append(g.name);
        QCOMPARE(groups, (QStringList{"Broadcasting", "Cache & Queue", "Database", "Search", "Storage", "custom"}));
        // Stored order inside a card: MongoDB shares the SQL databases' card.
        QCOMPARE(names(servicesInDisplayOrder(list)), (QStringList{"WS", "R", "PG", "Mongo", "My", "TS", "S3", "Own"}));
    }

    // A step of 1 is down, -1 is up and 0 means the key does not move the selection. Shift alone
    // is tolerated, while Control, Alt or Meta cancel the step.
    void arrowKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("step");
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << 1;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << -1;
        QTest::newRow("shift moves") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 1;
        QTest::newRow("control") << int(Qt::Key_Down) << int(Qt::ControlModifier) << 0;
        QTest::newRow("alt") << int(Qt::Key_Up) << int(Qt::AltModifier) << 0;
        QTest::newRow("meta") << int(Qt::Key_Up) << int(Qt::MetaModifier) << 0;
        // Control decides even when the tolerated Shift is held with it, so the rule has to look
        // for the forbidden modifiers and not just compare with "none or Shift alone" in one
        // direction.
        QTest::newRow("shift and control") << int(Qt::Key_Down) << int(Qt::ShiftModifier | Qt::ControlModifier) << 0;
        QTest::newRow("other key") << int(Qt::Key_Left) << 0 << 0;
    }
    void arrowKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, step);
        QCOMPARE(selectionStep(key, modifiers), step);
    }

    // The expected column is an index into the three records of the test. With three rows, down
    // from 2 wraps to 0 and up from 0 wraps to 2.
    void selectionMoves_data()
    {
        QTest::addColumn<int>("selected");  // -1 none, 9 an id not in the list
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("expected");
        QTest::newRow("none -> first") << -1 << 1 << 0;
        QTest::newRow("none, up -> first") << -1 << -1 << 0;
        QTest::newRow("down") << 0 << 1 << 1;
        QTest::newRow("down from last wraps") << 2 << 1 << 0;
        QTest::newRow("up from first wraps") << 0 << -1 << 2;
        // An id that is not in the list counts as no selection. The direction then plays no part:
        // even a step of -1 lands on index 0, not on the last row.
        QTest::newRow("unknown -> first") << 9 << -1 << 0;
    }
    void selectionMoves()
    {
        QFETCH(int, selected);
        QFETCH(int, step);
        QFETCH(int, expected);
        const QList<StoredService> list{stored(QStringLiteral("redis"), QStringLiteral("A")),
                                        stored(QStringLiteral("redis"), QStringLiteral("B")),
                                        stored(QStringLiteral("redis"), QStringLiteral("C"))};
        // Stays empty for -1. The value 9 becomes a fresh id that no record carries, which is how
        // a selection looks after its service was removed. Only 0 to 2 may reach list.at(), which
        // asserts on an index outside the list.
        std::optional<QUuid> current;
        if (selected == 9)
            current = QUuid::createUuid();
        else if (selected >= 0)
            current = list.at(selected).id;
        // The expected id is wrapped in an optional because QCOMPARE wants the same type on both
        // sides.
        QCOMPARE(movedSelection(list, current, step), std::optional<QUuid>(list.at(expected).id));
        // An empty list gives no selection at all, even when the current id is set, so callers
        // must handle an empty result.
        QVERIFY(!movedSelection({}, current, step));
    }

    // --- detail ---

    void externalAppRows_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("tablePlus");
        QTest::addColumn<QStringList>("rows");
        // For the SQL types Adminer is the fallback: the test reports it as present in every row,
        // yet it is listed only when TablePlus is missing. The two are not offered together.
        for (const char* t : {"mysql", "mariadb", "postgresql"}) {
            QTest::addRow("%s with TablePlus", t) << QString::fromLatin1(t) << true << QStringList{"TablePlus"};
            QTest::addRow("%s without", t) << QString::fromLatin1(t) << false << QStringList{"Adminer"};
        }
        // These types have no fallback, so without TablePlus the list of apps is empty although
        // Adminer is reported as present.
        for (const char* t : {"mongodb", "redis", "valkey"}) {
            QTest::addRow("%s with TablePlus", t) << QString::fromLatin1(t) << true << QStringList{"TablePlus"};
            QTest::addRow("%s without", t) << QString::fromLatin1(t) << false << QStringList{};
        }
        // TablePlus is reported as present here too, so an empty result shows that the type itself
        // rules the apps out.
        for (const char* t : {"meilisearch", "minio", "vortel", "unknown"})
            QTest::addRow("%s", t) << QString::fromLatin1(t) << true << QStringList{};
    }
    void externalAppRows()
    {
        QFETCH(QString, type);
        QFETCH(bool, tablePlus);
        QFETCH(QStringList, rows);
        // The namespace has to be written out. Inside this class the plain name finds the test
        // slot externalAppRows first and hides the function under test. The lambda stands in for
        // the check whether an app is present, so the result does not depend on what the machine
        // has installed.
        const auto apps = servicesui::externalAppRows(stored(type, QStringLiteral("S")), [&](const ExternalAppInfo& app) {
            return app.name == u"Adminer" || (tablePlus && app.name == u"TablePlus");
        });
        QStringList got;
        for (const ExternalAppInfo& a : apps)
            got.append(a.name);
        QCOMPARE(got, rows);
    }

    void environmentSecretsAreHidden()
    {
        // Mixes plain settings with values to hide. The access key id is hidden along with the
        // secret and the passwords, while the user name, port and connection stay readable. The
        // last line has an empty value on purpose.
        const QString lines = QStringLiteral("DB_CONNECTION=mysql\nDB_PORT=3306\nDB_USERNAME=root\nDB_PASSWORD=s3cret\n"
                                             "AWS_ACCESS_KEY_ID=AKIA\nAWS_SECRET_ACCESS_KEY=xyz\nMEILISEARCH_KEY=k\nREDIS_PASSWORD=");
        // The mask has eight bullets whatever the length: "s3cret" with six characters and "k"
        // with one look the same, so the length does not show. An empty value stays empty, which
        // lets the reader see that nothing is set.
        QCOMPARE(maskedEnvironment(lines),
                 QStringLiteral("DB_CONNECTION=mysql\nDB_PORT=3306\nDB_USERNAME=root\nDB_PASSWORD=••••••••\n"
                                "AWS_ACCESS_KEY_ID=••••••••\nAWS_SECRET_ACCESS_KEY=••••••••\nMEILISEARCH_KEY=••••••••\nREDIS_PASSWORD="));
        // The page shows the hidden form and copies the real lines.
        ServiceViewModel services;
        const StoredService s = stored(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("7411"));
        services.setStoredServices({s});
        // The hook writes into this variable by reference, so it has to be declared before the
        // page and outlive it.
        QString copied;
        ServicesUiHooks hooks;
        hooks.copyText = [&](const QString& text) { copied = text; };
        test::ManualTimers timers;
        ServicesPageModel page(services, hooks, timers.factory());
        page.select(s.uuidText());
        const QString shown = page.detail().value(QStringLiteral("environment")).toString();
        // This also needs the record's real REDIS_PASSWORD value to be non-empty, since an empty
        // value gets no bullets. The second argument prints the whole text when the check fails.
        QVERIFY2(shown.contains(QStringLiteral("REDIS_PASSWORD=••••••••")), qPrintable(shown));
        page.copyEnvironment();
        // Copying must go back to the record and not reuse the text on screen. Otherwise the user
        // would paste bullets into an environment file.
        QCOMPARE(copied, s.environmentVariables());
        QVERIFY(!copied.contains(QStringLiteral("••")));
    }

    void logTailKeepsTheLastTwentyLines()
    {
        QStringList lines;
        for (int i = 1; i <= 25; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        const QString tail = logTail(lines.join(u'\n'));
        QCOMPARE(tail.split(u'\n').size(), 20);
        QVERIFY(tail.startsWith(QStringLiteral("line 6\n")));
        QVERIFY(tail.endsWith(QStringLiteral("line 25")));
        QCOMPARE(logTail(QStringLiteral("one line only")), QStringLiteral("one line only"));
        QCOMPARE(logTail(QString()), QString());
    }

    // --- clone ---

    void clonePortSkipsAHeldPort()
    {
        // Three ports in a row: the source's, one held by another program, a free one.
        QTcpServer held;
        // Zero marks "not found yet" and keeps the loop going. Up to 50 candidates are tried,
        // because the neighbours of a free port may be taken by other programs.
        quint16 source = 0;
        for (int attempt = 0; attempt < 50 && !source; ++attempt) {
            const quint16 p = test::freePort();
            // Keeps the candidate above the privileged range and far enough below 65535 that
            // adding 1 and 2 still fits into 16 bits.
            if (p < 1025 || p > 65000)
                continue;
            // The order matters: the listener takes the middle port first and keeps it for the
            // rest of the test, and only then is the third port probed. If either step fails the
            // listener is closed, because a server that is already listening cannot listen again
            // on the next candidate.
            if (held.listen(QHostAddress::LocalHost, quint16(p + 1)) && isPortAvailable(quint16(p + 2)))
                source = p;
            else
                held.close();
        }
        QVERIFY2(source, "no three neighbouring ports");
        // The finder is passed in, and here it is the real one, so the ports are probed on this
        // machine. With a source of 50000, port 50001 is held by the listener and the clone gets
        // 50002.
        const auto port = clonePort(QString::number(source), [](quint16 s, int n) { return findAvailablePort(s, n); });
        QVERIFY(port);
        // The sum of a quint16 and 2 is an int, so the found port is converted to give QCOMPARE
        // equal types.
        QCOMPARE(int(*port), source + 2);
    }

    // Every kind of failure ends in the same message, whether the port text is unusable or the
    // search comes back empty. 65535 has no port after it, and 3306 is an ordinary port for which
    // the finder has no answer.
    void clonePortRefusals_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("last port") << "65535";
        QTest::newRow("letters") << "abc";
        QTest::newRow("empty") << "";
        QTest::newRow("privileged") << "80";
        QTest::newRow("nothing free") << "3306";
    }
    void clonePortRefusals()
    {
        QFETCH(QString, port);
        // This finder never has a port to offer, so no row touches the network and the result is
        // the same on every machine. On failure the result holds an error text in place of a port.
        const auto found = clonePort(port, [](quint16, int) { return std::optional<quint16>(); });
        QVERIFY(!found);
        QCOMPARE(found.error(), QStringLiteral("Could not find an available port for the cloned service."));
    }

    // Both port texts fail before a free port on the machine could matter: 65535 has no successor
    // and "abc" is no number.
    void cloneFailureIsAnAlertAndStoresNothing_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("65535") << "65535";
        QTest::newRow("abc") << "abc";
    }
    void cloneFailureIsAnAlertAndStoresNothing()
    {
        QFETCH(QString, port);
        ServiceViewModel services;
        const StoredService s = stored(QStringLiteral("redis"), QStringLiteral("R"), port);
        services.setStoredServices({s});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        page.select(s.uuidText());
        // The alert goes out in two ways, as a signal carrying title and text and as state on the
        // page. The test checks both, and they must carry the same words.
        QSignalSpy alerts(&page, &ServicesPageModel::alertRequested);
        page.clone(s.uuidText());
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.at(0).at(0).toString(), QStringLiteral("Failed to Clone Service"));
        QCOMPARE(alerts.at(0).at(1).toString(), QStringLiteral("Could not find an available port for the cloned service."));
        // The pane shows it until the dialog closes.
        QVERIFY(page.alertShown());
        QCOMPARE(page.alertTitle(), QStringLiteral("Failed to Clone Service"));
        QCOMPARE(page.alertInformative(), QStringLiteral("Could not find an available port for the cloned service."));
        page.dismissAlert();
        QVERIFY(!page.alertShown());
        // A failed clone leaves everything as it was: no half-made record in the list and the
        // source service still selected.
        QCOMPARE(services.storedServices().size(), 1);
        QCOMPARE(page.selectedId(), s.uuidText());
    }

    // --- page ---

    void pendingSheetRequestOpensTheSheetOnce()
    {
        // The request is a flag on the shared view model, so another part of the program can ask
        // for the sheet without knowing the page.
        ServiceViewModel services;
        services.setStoredServices({stored(QStringLiteral("redis"), QStringLiteral("R"))});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        // Made while the pane is not shown: it opens when the pane comes on screen.
        services.setPendingAddServiceSheet(true);
        // The page reacts as soon as the flag is set, without a call to shown(). Taking the
        // request also clears the flag, and this is what makes it count only once.
        QVERIFY(page.showingSheet());
        QVERIFY(!services.pendingAddServiceSheet());
        // The sheet is closed by hand before shown() runs. If the flag were still set, shown()
        // would find it and open the sheet again.
        page.setShowingSheet(false);
        page.shown();
        QVERIFY2(!page.showingSheet(), "a request is answered once");
    }

    void openingSelectsTheFirstInDisplayOrder()
    {
        ServiceViewModel services;
        const StoredService db = stored(QStringLiteral("mysql"), QStringLiteral("My"));
        const StoredService cache = stored(QStringLiteral("redis"), QStringLiteral("R"));
        // The database record is stored first, but "Cache & Queue" comes before "Database" on
        // screen. The first service in display order is therefore the second one stored, and
        // picking the first stored record would fail here.
        services.setStoredServices({db, cache});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        // Building the page selects nothing. The first selection is made by shown().
        QVERIFY(!page.hasSelection());
        page.shown();
        QCOMPARE(page.selectedId(), cache.uuidText());
        // keyDown returns whether the key was used. A key with Control is turned down and the
        // selection stays, so the caller can pass the key on.
        QVERIFY(page.keyDown(Qt::Key_Down, Qt::ShiftModifier));
        QCOMPARE(page.selectedId(), db.uuidText());
        QVERIFY(!page.keyDown(Qt::Key_Down, Qt::ControlModifier));
        QCOMPARE(page.selectedId(), db.uuidText());
        // The selected record goes: the first one is selected again.
        services.setStoredServices({cache});
        QCOMPARE(page.selectedId(), cache.uuidText());
        // With the last record gone there is nothing to fall back to, so the selection is cleared
        // and does not keep the old id.
        services.setStoredServices({});
        QVERIFY(!page.hasSelection());
        QVERIFY(page.isEmpty());
    }

    // The list scrolls to the selected row whenever the selection or the list changes
    // while a service is selected; never with nothing selected or nothing changed.
    void theListScrollsToTheSelection_data()
    {
        // Each row names one action that starts from the same state, with the database service
        // selected. The rows pair a cause with a counterpart that must stay quiet: selecting
        // another service scrolls, selecting the same one or an unknown id does not.
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("another selected") << "select other" << true;
        QTest::newRow("the same again") << "select same" << false;
        QTest::newRow("an unknown id") << "select unknown" << false;
        QTest::newRow("the list changes") << "rename other" << true;
        QTest::newRow("the selected one goes") << "drop selected" << true;
        // The list does change here, but no service is left to be selected, so there is no row to
        // scroll to.
        QTest::newRow("every one goes") << "drop all" << false;
    }
    void theListScrollsToTheSelection()
    {
        QFETCH(QString, step);
        QFETCH(bool, scrolls);
        ServiceViewModel services;
        const StoredService db = stored(QStringLiteral("mysql"), QStringLiteral("My"));
        // Not const, because one step renames it. The renamed record keeps its id and so counts as
        // the same service with new data.
        StoredService cache = stored(QStringLiteral("redis"), QStringLiteral("R"));
        services.setStoredServices({db, cache});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        // The selection is made before the spy is attached and the counter is read, so the scroll
        // it may cause is not counted.
        page.select(db.uuidText());
        QCOMPARE(page.selectedId(), db.uuidText());
        QSignalSpy scroll(&page, &ServicesPageModel::scrollRequestChanged);
        const int before = page.scrollRequest();
        if (step == "select other") {
            page.select(cache.uuidText());
        } else if (step == "select same") {
            page.select(db.uuidText());
        } else if (step == "select unknown") {
            page.select(QUuid::createUuid().toString(QUuid::WithoutBraces));
        } else if (step == "rename other") {
            cache.name = QStringLiteral("Cache");
            services.setStoredServices({db, cache});
        } else if (step == "drop selected") {
            services.setStoredServices({cache});
        } else {
            services.setStoredServices({});
        }
        // Only whether it scrolled is fixed here, not how often, since one change may ask more
        // than once. The next check ties the counter to the signal: each signal raises it by
        // exactly one.
        QCOMPARE(scroll.size() > 0, scrolls);
        QCOMPARE(page.scrollRequest(), before + int(scroll.size()));
        QCOMPARE(page.hasSelection(), step != "drop all");
    }

    // Deleting takes two steps. remove() only puts up the question and confirmDelete() takes the
    // record away, so the list still has its one entry in between.
    void deleteAsksFirst()
    {
        ServiceViewModel services;
        const StoredService s = stored(QStringLiteral("redis"), QStringLiteral("Keep"));
        services.setStoredServices({s});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        page.shown();
        QVERIFY(!page.deleteQuestionShown());
        page.remove(QUuid::createUuid().toString(QUuid::WithoutBraces)); // no such service: no question
        QVERIFY(!page.deleteQuestionShown());
        // Attached after the attempt with the unknown id, so the count covers only the real
        // question.
        QSignalSpy asked(&page, &ServicesPageModel::deleteQuestionChanged);
        page.remove(s.uuidText());
        QCOMPARE(asked.size(), 1);
        QVERIFY(page.deleteQuestionShown());
        QCOMPARE(page.deleteServiceId(), s.uuidText());
        QCOMPARE(page.deleteTitle(), QStringLiteral("Are you sure you want to delete the service \"Keep\"?"));
        QCOMPARE(page.deleteInformative(), ServiceViewModel::deleteInformative());
        QCOMPARE(services.storedServices().size(), 1);
        // Closing the question keeps its service for the answer that closed it.
        page.dismissDeleteQuestion();
        QVERIFY(!page.deleteQuestionShown());
        QCOMPARE(page.deleteServiceId(), s.uuidText());
        // The id is handed over explicitly and the question is already closed at this point.
        // confirmDelete must therefore not depend on the question still being on screen. Were the
        // id cleared on closing, there would be nothing left to delete here.
        page.confirmDelete(page.deleteServiceId());
        QVERIFY(services.storedServices().isEmpty());
    }

    // Two entries depend on the type. The connection URL is offered for redis and postgresql but
    // not for meilisearch or vortel, and of these four only vortel offers an update.
    void contextMenuOffers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("copyURL");
        QTest::addColumn<bool>("update");
        QTest::newRow("redis") << "redis" << true << false;
        QTest::newRow("meilisearch") << "meilisearch" << false << false;
        QTest::newRow("vortel") << "vortel" << false << true;
        QTest::newRow("postgresql") << "postgresql" << true << false;
    }
    void contextMenuOffers()
    {
        QFETCH(QString, type);
        QFETCH(bool, copyURL);
        QFETCH(bool, update);
        ServiceViewModel services;
        const StoredService s = stored(type, QStringLiteral("S"));
        services.setStoredServices({s});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        // The menu arrives as a list of variant maps. The test compares the ids and not the
        // titles, so a changed wording does not break it.
        QStringList ids;
        for (const QVariant& item : page.contextMenu(s.uuidText()))
            ids.append(item.toMap().value(QStringLiteral("id")).toString());
        QCOMPARE(ids.contains(QStringLiteral("copyURL")), copyURL);
        QCOMPARE(ids.contains(QStringLiteral("update")), update);
        // The ends of the menu are fixed for every type: the optional entries have to go between
        // them, and deleting stays last.
        QCOMPARE(ids.first(), QStringLiteral("openData"));
        QCOMPARE(ids.last(), QStringLiteral("delete"));
    }

    // --- inline configuration ---

    void quickKeysSaveOnce()
    {
        ServiceViewModel services;
        const StoredService s = stored(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("7401"));
        services.setStoredServices({s});
        // The model owns its debouncer, but the state behind it is shared with the test. This is
        // how the test can count and run waiting actions after the debouncer has been moved into
        // the model.
        auto state = std::make_shared<test::ManualDebouncer::State>();
        ServiceConfigurationModel config(services, std::make_unique<test::ManualDebouncer>(state));
        config.showService(s);
        // Attached after the record was stored and shown, so only saves that come from typing are
        // counted.
        QSignalSpy saves(&services, &ServiceViewModel::storedServicesChanged);
        // Three changes in a row must end in one save with the last text. Each change replaces the
        // waiting action, which is why the first fire() saves "R2xy" and the second finds nothing
        // to run.
        for (const QString& text : {QStringLiteral("R2"), QStringLiteral("R2x"), QStringLiteral("R2xy")})
            config.setName(text);
        QCOMPARE(saves.size(), 0);
        QVERIFY(test::fire(state));
        QCOMPARE(saves.size(), 1);
        QCOMPARE(services.storedServices().first().name, QStringLiteral("R2xy"));
        QVERIFY2(!test::fire(state), "nothing else waits");
    }

    void portFieldKeepsDigits()
    {
        ServiceViewModel services;
        const StoredService s = stored(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("7402"));
        services.setStoredServices({s});
        auto state = std::make_shared<test::ManualDebouncer::State>();
        ServiceConfigurationModel config(services, std::make_unique<test::ManualDebouncer>(state));
        config.showService(s);
        // The letter is dropped as the text comes in, and the remaining "80" counts as a change,
        // so one commit is scheduled.
        config.setPort(QStringLiteral("80a"));
        QCOMPARE(config.port(), QStringLiteral("80"));
        QCOMPARE(state->scheduled, 1);
        // 80 is no service port: the alert, nothing stored, the text stays.
        QStringList alerts;
        services.setAlertSink([&](const QString& m, const QString&) { alerts << m; });
        // fire() returns true because a commit was waiting, even though that commit is then
        // refused. The refusal reaches the user through the alert sink, the record keeps 7402, and
        // the field keeps "80" and does not jump back.
        QVERIFY(test::fire(state));
        QCOMPARE(alerts, QStringList{QStringLiteral("The port 80 is invalid")});
        QCOMPARE(services.storedServices().first().port, QStringLiteral("7402"));
        QCOMPARE(config.port(), QStringLiteral("80"));
    }

    void anotherServiceCancelsTheWaitingCommit()
    {
        ServiceViewModel services;
        const StoredService a = stored(QStringLiteral("redis"), QStringLiteral("A"), QStringLiteral("7403"));
        const StoredService b = stored(QStringLiteral("redis"), QStringLiteral("B"), QStringLiteral("7404"));
        services.setStoredServices({a, b});
        auto state = std::make_shared<test::ManualDebouncer::State>();
        ServiceConfigurationModel config(services, std::make_unique<test::ManualDebouncer>(state));
        config.showService(a);
        config.setName(QStringLiteral("A typed"));
        QVERIFY(config.commitPending());
        // Showing another service discards the waiting commit and does not save it first. If the
        // commit stayed alive it would run while the fields already belong to B. The name typed
        // for A is lost, so A keeps its stored name.
        config.showService(b);
        QVERIFY(!config.commitPending());
        QCOMPARE(config.name(), QStringLiteral("B"));
        QCOMPARE(services.storedServices().first().name, QStringLiteral("A"));
    }

    void emptyNameSavesNothingAndSwitchSavesAll()
    {
        ServiceViewModel services;
        const StoredService s = stored(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("7405"));
        services.setStoredServices({s});
        QStringList alerts;
        services.setAlertSink([&](const QString& m, const QString&) { alerts << m; });
        auto state = std::make_shared<test::ManualDebouncer::State>();
        ServiceConfigurationModel config(services, std::make_unique<test::ManualDebouncer>(state));
        config.showService(s);
        // An empty name does not even start the wait. Forcing a commit afterwards is silent as
        // well: no alert, and the stored name stays "R".
        config.setName(QString());
        QVERIFY(!config.commitPending());
        config.commitNow();
        QVERIFY(alerts.isEmpty());
        QCOMPARE(services.storedServices().first().name, QStringLiteral("R"));
        // A name still waiting is saved with the switch.
        config.setName(QStringLiteral("Renamed"));
        // The switch does not wait for the pause. It saves the whole form at once, together with
        // the name still waiting, and ends the wait, so no second save follows. The expected value
        // is read from the local copy, which the save does not change.
        config.setAutoStart(!s.autoStart);
        QVERIFY(!config.commitPending());
        QCOMPARE(services.storedServices().first().name, QStringLiteral("Renamed"));
        QCOMPARE(services.storedServices().first().autoStart, !s.autoStart);
    }

    // --- create sheet ---

    void sheetPhases_data()
    {
        // The three flags come from the install and the progress is a fraction from 0 to 1. The
        // progress splits the installing state in two: 0.4 is still downloading, and 1.0 means the
        // download is complete and the archive is being unpacked.
        QTest::addColumn<bool>("installing");
        QTest::addColumn<bool>("initializing");
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("text");
        QTest::newRow("editing") << false << false << false << 0.0 << "editing" << "";
        QTest::newRow("downloading") << true << false << false << 0.4 << "downloading" << "Downloading service";
        QTest::newRow("extracting at 1.0") << true << false << false << 1.0 << "extracting"
                                           << "Extracting service – this may take a while";
        // The progress is still 1.0 from the download here and in the next row, so the phase must
        // not be read from the progress alone. The phase name and the text shown are spelt
        // differently, and both are compared exactly.
        QTest::newRow("initialising") << false << true << false << 1.0 << "initialising" << "Initializing server";
        QTest::newRow("done") << false << false << true << 1.0 << "done" << "";
    }
    void sheetPhases()
    {
        QFETCH(bool, installing);
        QFETCH(bool, initializing);
        QFETCH(bool, initialized);
        QFETCH(double, progress);
        QFETCH(QString, phase);
        QFETCH(QString, text);
        const SheetPhase p = sheetPhase(installing, initializing, initialized, progress);
        QCOMPARE(sheetPhaseName(p), phase);
        QCOMPARE(sheetProgressText(p), text);
    }

    void addServiceEnabling_data()
    {
        QTest::addColumn<bool>("installing");
        QTest::addColumn<bool>("initializing");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("filled") << false << false << "redis" << "R" << "6379" << true;
        // The name is only checked for being empty and is not trimmed, so two spaces are enough to
        // enable the button.
        QTest::newRow("spaces count as a name") << false << false << "redis" << "  " << "6379" << true;
        QTest::newRow("installing") << true << false << "redis" << "R" << "6379" << false;
        QTest::newRow("initialising") << false << true << "redis" << "R" << "6379" << false;
        // The placeholder shown for a category without services has an empty type. This is what
        // keeps the button off even when name and port are filled in.
        QTest::newRow("placeholder entry") << false << false << "" << "R" << "6379" << false;
        QTest::newRow("no name") << false << false << "redis" << "" << "6379" << false;
        QTest::newRow("no port") << false << false << "redis" << "R" << "" << false;
    }
    void addServiceEnabling()
    {
        QFETCH(bool, installing);
        QFETCH(bool, initializing);
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, port);
        QFETCH(bool, enabled);
        QCOMPARE(addServiceEnabled(installing, initializing, type, name, port), enabled);
    }

    // The row's run button by the service's state.
    void runButtonFollowsTheService_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("updating");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        // An update blocks only the start. A service that is running can still be stopped while it
        // is updated, so the last row stays enabled.
        QTest::newRow("stopped") << false << false << "Start" << true;
        QTest::newRow("stopped, updating") << false << true << "Start" << false;
        QTest::newRow("running") << true << false << "Stop" << true;
        QTest::newRow("running, updating") << true << true << "Stop" << true;
    }
    void runButtonFollowsTheService()
    {
        QFETCH(bool, running);
        QFETCH(bool, updating);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        const RunButton button = runButton(running, updating);
        QCOMPARE(button.title, title);
        QCOMPARE(button.enabled, enabled);
    }

    void portHints_data()
    {
        QTest::addColumn<bool>("suggested");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("hint");
        // The suggestion is looked at first. Without it the hint depends on whether the port
        // equals the default, 6379 in this test. An empty field and any other typed port give no
        // hint.
        QTest::newRow("suggested") << true << "6380" << "Suggested · Default port in use";
        QTest::newRow("default") << false << "6379" << "Default port";
        QTest::newRow("empty") << false << "" << "";
        QTest::newRow("typed") << false << "7000" << "";
    }
    void portHints()
    {
        QFETCH(bool, suggested);
        QFETCH(QString, port);
        QFETCH(QString, hint);
        QCOMPARE(portHint(suggested, port, QStringLiteral("6379")), hint);
    }

    void portDigitFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // The digits on both sides of a dropped character are joined, so "80a80" becomes "8080"
        // and is not cut off at the letter.
        QTest::newRow("pasted") << "80a80" << "8080";
        QTest::newRow("letters only") << "abc" << "";
        // These are digits in the Unicode sense, and a test such as QChar::isDigit would let them
        // through. Only the ASCII digits 0 to 9 may stay.
        QTest::newRow("other digits") << "٣٣٠٦" << "";
        QTest::newRow("sign") << "-3306" << "3306";
    }
    void portDigitFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(portDigits(typed), kept);
    }

    void sheetCardsAndVersions()
    {
        ServiceViewModel services;
        // The two MySQL entries are separated by another type, so grouping by type has to work on
        // entries that are not neighbours. The three database entries become two cards, with both
        // versions collected behind the MySQL card in catalogue order.
        services.setAvailableServices({entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), QStringLiteral("8.0"), QStringLiteral("3306")),
                                       entry(QStringLiteral("postgresql"), QStringLiteral("PostgreSQL"), QStringLiteral("16"), QStringLiteral("5432")),
                                       entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), QStringLiteral("8.4"), QStringLiteral("3306")),
                                       entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7"), QStringLiteral("6379"),
                                             {QStringLiteral("cache")})});
        test::ManualTimers timers;
        ServiceSheetModel sheet(services, timers.factory()(ServiceSheetModel::resetDelayMs));
        sheet.selectCategory(0);
        QCOMPARE(sheet.cards().size(), 2);
        QCOMPARE(sheet.versions(), (QStringList{"v8.0", "v8.4"}));
        QVERIFY(sheet.versionPickerEnabled());
        // Picking a version changes the card as well as the picker: the MySQL card now reads v8.4.
        sheet.selectVersion(1);
        QCOMPARE(sheet.cards().first().toMap().value(QStringLiteral("version")).toString(), QStringLiteral("v8.4"));
        // The chosen type's card keeps the chosen version.
        sheet.selectCard(0);
        // Clicking the card that is already chosen must not reset the version to the first one, so
        // the index stays 1.
        QCOMPARE(sheet.versionIndex(), 1);
        sheet.selectCard(1);
        QCOMPARE(sheet.selectedType(), QStringLiteral("postgresql"));
        // PostgreSQL has a single entry here, so there is nothing to choose and the picker is
        // turned off.
        QVERIFY(!sheet.versionPickerEnabled());
        QVERIFY(!sheet.showsHttps());
        // Each card, and the success view of the chosen one, carries its type's logo.
        const QVariantMap postgres = sheet.cards().at(1).toMap();
        QCOMPARE(postgres.value(QStringLiteral("logo")).toString(), QStringLiteral("PostgreSQLLogo"));
        QCOMPARE(postgres.value(QStringLiteral("logoGeneric")).toBool(), false);
        QCOMPARE(sheet.cards().at(0).toMap().value(QStringLiteral("logo")).toString(), QStringLiteral("MySQLLogo"));
        QCOMPARE(sheet.selectedLogo(), QStringLiteral("PostgreSQLLogo"));
        QVERIFY(!sheet.selectedLogoGeneric());
        // The placeholder entry of an empty category disables "Add Service".
        sheet.selectCategory(4);
        // No entry in this catalogue belongs to the category at index 4, so the selection falls to
        // the placeholder with an empty type. The package symbol, the text in place of the cards
        // and the disabled button all follow from that.
        QCOMPARE(sheet.selectedType(), QString());
        QCOMPARE(sheet.selectedLogo(), QStringLiteral("shippingbox"));
        QVERIFY(sheet.selectedLogoGeneric());
        QCOMPARE(sheet.cardsPlaceholder(), QStringLiteral("No services available"));
        QVERIFY(!sheet.addEnabled());
    }

    // Every catalogue type has a logo of its own; two are drawn smaller; any other type,
    // or one spelt differently, shows the package.
    void serviceLogos_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("generic");
        const QStringList order = ServiceViewModel::serviceTypeOrder();
        // This list runs parallel to the type order of the view model: the symbol at position i
        // belongs to the type at position i. A new type needs its symbol at the same position.
        const QStringList symbols{"MySQLLogo", "MariaDBLogo", "PostgreSQLLogo", "MongoDBLogo", "RedisLogo", "ValkeyLogo",
                                  "VortelLogo", "MeilisearchLogo", "TypesenseLogo", "MinIOLogo", "RustFSLogo"};
        // QCOMPARE leaves the function on a mismatch, so the loop below does not read past the end
        // of the shorter list. A type added without a logo shows up here.
        QCOMPARE(order.size(), symbols.size());
        for (qsizetype i = 0; i < order.size(); ++i) {
            const double scale = order.at(i) == "vortel" ? 0.8 : order.at(i) == "rustfs" ? 0.85 : 1.0;
            QTest::addRow("%s", qPrintable(order.at(i))) << order.at(i) << symbols.at(i) << scale << false;
        }
        QTest::newRow("unknown") << "couchdb" << "shippingbox" << 1.0 << true;
        // The lookup is by exact spelling. "MySQL" is the label and not the type, so it gets the
        // generic package symbol.
        QTest::newRow("other case") << "MySQL" << "shippingbox" << 1.0 << true;
        QTest::newRow("placeholder") << "" << "shippingbox" << 1.0 << true;
    }
    void serviceLogos()
    {
        QFETCH(QString, type);
        QFETCH(QString, symbol);
        QFETCH(double, scale);
        QFETCH(bool, generic);
        QCOMPARE(serviceLogo(type), (ServiceLogo{symbol, scale, generic}));
    }

    void failedDownloadLeavesTheDownloadingPhase()
    {
        ServiceViewModel services;
        // Nothing answers on this source: the download fails.
        auto e = entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7"), QStringLiteral("6379"), {QStringLiteral("cache")});
        // The port was free a moment ago and nothing listens on it, so the connection on the
        // loopback address is refused and the test needs no outside network.
        e->source = QStringLiteral("http://127.0.0.1:%1/redis.zip").arg(test::freePort());
        services.setAvailableServices({e});
        // Takes the alert and does nothing with it. The test reads the failure from the sheet's
        // own error text.
        services.setAlertSink([](const QString&, const QString&) {});
        const qsizetype before = services.storedServices().size();
        test::ManualTimers timers;
        ServiceSheetModel sheet(services, timers.factory()(ServiceSheetModel::resetDelayMs));
        sheet.selectCategory(1);
        sheet.setName(QStringLiteral("Redis"));
        sheet.setPort(QString::number(test::freePort()));
        // Checked before adding, so a sheet that was never ready cannot be mistaken for a failed
        // install.
        QVERIFY(sheet.addEnabled());
        sheet.add();
        // The download runs asynchronously, so the phase and the error may only be read once the
        // installing flag has been cleared. The limit is generous, and the wait ends as soon as
        // the flag drops.
        QVERIFY(test::waitFor([&] { return !services.installing(); }, 20000));
        QCOMPARE(sheet.phase(), QStringLiteral("editing"));
        QVERIFY2(sheet.installError().startsWith(QStringLiteral("Failed to download Redis")), qPrintable(sheet.installError()));
        // After the failure the sheet can be used again: it is back to editing, shows the reason
        // and lets the user try once more. No record was stored on the way.
        QVERIFY(sheet.addEnabled());
        QCOMPARE(services.storedServices().size(), before);
    }

    // --- card row ---

    void cardPaging_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("pageSize");
        QTest::newRow("sheet, 560") << 560.0 << 4;
        // 294 is the smallest whole width that still pages by two, and one point less pages by
        // one. Even a width of 50 gives 1 and not 0, as a page size of 0 would leave the arrows
        // without effect.
        QTest::newRow("294 is two") << 294.0 << 2;
        QTest::newRow("narrower pages by one") << 293.0 << 1;
        QTest::newRow("tiny") << 50.0 << 1;
    }
    void cardPaging()
    {
        QFETCH(double, width);
        QFETCH(int, pageSize);
        QCOMPARE(cards::pageSize(width), pageSize);
    }

    // The card's layers per appearance and state: hover lifts the base, selection adds the
    // accent tint and a wider accent edge, a press shrinks the card.
    void cardLooks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<double>("baseTop");
        QTest::addColumn<double>("baseBottom");
        QTest::addColumn<double>("tintTop");
        QTest::addColumn<double>("edgeWidth");
        QTest::addColumn<bool>("accentEdge");
        QTest::addColumn<double>("scale");
        // Hovering works differently in the two appearances. In dark both ends of the gradient
        // rise by 0.03, from 0.10 and 0.04 to 0.13 and 0.07. In light the top stays at 0.95 and
        // only the bottom rises, from 0.50 to 0.80.
        QTest::newRow("dark") << true << false << false << false << 0.10 << 0.04 << 0.0 << 0.5 << false << 1.0;
        QTest::newRow("dark hovered") << true << false << true << false << 0.13 << 0.07 << 0.0 << 0.5 << false << 1.0;
        // Selection leaves the base as it is and adds to it: the tint appears and the edge grows
        // from 0.5 to 1.5 in the accent colour. The tint is stronger in dark, 0.28 against 0.10 in
        // light.
        QTest::newRow("dark selected") << true << true << false << false << 0.10 << 0.04 << 0.28 << 1.5 << true << 1.0;
        QTest::newRow("light") << false << false << false << false << 0.95 << 0.50 << 0.0 << 0.5 << false << 1.0;
        QTest::newRow("light hovered") << false << false << true << false << 0.95 << 0.80 << 0.0 << 0.5 << false << 1.0;
        QTest::newRow("light selected pressed") << false << true << false << true << 0.95 << 0.50 << 0.10 << 1.5 << true << 0.97;
    }
    void cardLooks()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(bool, hovered);
        QFETCH(bool, pressed);
        QFETCH(double, baseTop);
        QFETCH(double, baseBottom);
        QFETCH(double, tintTop);
        QFETCH(double, edgeWidth);
        QFETCH(bool, accentEdge);
        QFETCH(double, scale);
        const QColor accent(QStringLiteral("#0a64d8"));
        const cards::CardLook look = cards::cardLook(dark, selected, hovered, pressed, accent);
        // rgb() leaves the alpha out, so the colour and the opacity are checked apart from each
        // other.
        QCOMPARE(look.baseTop.rgb(), QColor(Qt::white).rgb());
        // QColor stores its channels as integers, so an alpha such as 0.10 does not come back
        // exactly. The tolerance absorbs the rounding and is still smaller than the 0.03 that
        // hovering adds.
        QVERIFY(qAbs(look.baseTop.alphaF() - baseTop) < 0.01);
        QVERIFY(qAbs(look.baseBottom.alphaF() - baseBottom) < 0.01);
        QVERIFY(qAbs(look.tintTop.alphaF() - tintTop) < 0.01);
        // Without a selection the tint has an alpha of 0, and the colour behind it cannot be seen
        // and is not fixed.
        if (selected)
            QCOMPARE(look.tintTop.rgb(), accent.rgb());
        QCOMPARE(look.edgeWidth, edgeWidth);
        QCOMPARE(look.edge == accent, accentEdge);
        QCOMPARE(look.scale, scale);
    }

    void pillLooks()
    {
        const cards::PillLook dark = cards::pillLook(true);
        const cards::PillLook light = cards::pillLook(false);
        // The track is a faint layer over the window: white in dark and black in light, so that it
        // stands out from the background in both.
        QVERIFY(qAbs(dark.track.alphaF() - 0.07) < 0.01);
        QCOMPARE(dark.track.rgb(), QColor(Qt::white).rgb());
        QVERIFY(qAbs(light.track.alphaF() - 0.06) < 0.01);
        QCOMPARE(light.track.rgb(), QColor(Qt::black).rgb());
        QVERIFY(qAbs(dark.highlight.alphaF() - 0.20) < 0.01);
        // Compared as a whole colour, alpha included: the light highlight is opaque, while the
        // dark one is checked for an opacity of 0.20.
        QCOMPARE(light.highlight, QColor(Qt::white));
        QVERIFY(qAbs(dark.highlightBorder.alphaF() - 0.25) < 0.01);
        QVERIFY(qAbs(light.highlightBorder.alphaF() - 0.08) < 0.01);
    }

    void cardEdges()
    {
        // The argument is the left position of the first card, which is 20 at rest. The edge
        // counts as cut once the card has moved by more than one point, so 19 is still whole and
        // 18.9 is cut.
        QVERIFY2(!cards::leadingEdgeCut(20), "at rest");
        QVERIFY2(!cards::leadingEdgeCut(19), "one point is not a cut");
        QVERIFY(cards::leadingEdgeCut(18.9));
        // The same tolerance applies at the other end. In a width of 560 the last card ends at 540
        // at rest, so 541 is one point over and allowed, while 541.5 is cut.
        QVERIFY(!cards::trailingEdgeCut(541, 560));
        QVERIFY(cards::trailingEdgeCut(541.5, 560));
        // The fade is 32 points given as a fraction of the width. At 40 points that would be 0.8,
        // so it is capped at 0.5, where the fades from both sides meet. A width of 0 gives 0 and
        // is not divided by.
        QCOMPARE(cards::edgeFade(560), 32.0 / 560);
        QCOMPARE(cards::edgeFade(40), 0.5);
        QCOMPARE(cards::edgeFade(0), 0.0);
        // Eleven cards: a page forward, to the end, and back to the start.
        QCOMPARE(cards::pageTarget(20, 560, 11, true), 4);
        // The current first card is worked out from the scroll position: four pitches to the left
        // of the resting 20 is card 4. A width of 560 pages by four, so the target is 8. From card
        // 8 the sum would be 12, which is held at the last index, 10.
        QCOMPARE(cards::pageTarget(20 - 4 * cards::pitch, 560, 11, true), 8);
        QCOMPARE(cards::pageTarget(20 - 8 * cards::pitch, 560, 11, true), 10);
        QCOMPARE(cards::pageTarget(20 - 4 * cards::pitch, 560, 11, false), 0);
        QCOMPARE(cards::pageTarget(20, 560, 11, false), 0);
        // Without cards there is no valid index, so the result is -1 and the caller must not
        // scroll to it.
        QCOMPARE(cards::pageTarget(20, 560, 0, true), -1);
    }

    // --- log view ---

    void logFilter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("count");
        const QString log = QStringLiteral("Error one\nok\nERROR two\n\nan error");
        // Matching ignores case and keeps each line as it was written, in its old order. The blank
        // line in the log matches nothing and disappears from the result.
        QTest::newRow("any case") << "error" << "Error one\nERROR two\nan error" << 3;
        // The filter is trimmed of spaces and tabs at both ends before it is used, so stray blanks
        // do not turn matches into misses.
        QTest::newRow("trimmed") << " \terror\t " << "Error one\nERROR two\nan error" << 3;
        QTest::newRow("one") << "ok" << "ok" << 1;
        QTest::newRow("none") << "missing" << "" << 0;
    }
    void logFilter()
    {
        QFETCH(QString, query);
        QFETCH(QString, lines);
        QFETCH(int, count);
        // The kept lines are joined with line breaks and without one at the end. The count is
        // needed next to the text, because an empty text alone does not tell how many lines
        // matched.
        const FilteredLog f = filterLogLines(QStringLiteral("Error one\nok\nERROR two\n\nan error"), trimmedFilter(query));
        QCOMPARE(f.text, lines);
        QCOMPARE(f.count, count);
    }

    void logTexts()
    {
        QCOMPARE(matchCountText(0), QStringLiteral("0 lines"));
        // Only exactly one line takes the singular, so zero reads "0 lines".
        QCOMPARE(matchCountText(1), QStringLiteral("1 line"));
        QCOMPARE(matchCountText(2), QStringLiteral("2 lines"));
        // The message depends on the filter: without one the log itself is empty, and with one the
        // text names the filter that found nothing.
        QCOMPARE(emptyLogMessage(QString()), QStringLiteral("No log output yet."));
        QCOMPARE(emptyLogMessage(QStringLiteral("x")), QStringLiteral("No lines match “x”."));
        // The slash in the service name becomes a hyphen, as it would otherwise be taken as a
        // folder in the path. The time is written without colons, so 05:06:07 becomes 050607.
        QCOMPARE(exportFileName(QStringLiteral("a/b"), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
                 QStringLiteral("a-b-2026-03-04T050607.log"));
        // Trimming covers spaces and tabs but not line breaks, so this filter comes back
        // unchanged.
        QVERIFY(trimmedFilter(QStringLiteral("\nx\n")) == QStringLiteral("\nx\n"));
    }

    void appendDecision_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("shownHighlight");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("nextHighlight");
        QTest::addColumn<bool>("append");
        // The only row that may append: the shown text is not empty, the new text begins with it
        // and is longer, and no highlight is involved. For "a" and "a, b" only the second line has
        // to be added.
        QTest::newRow("grew") << "a\n" << "" << "a\nb\n" << "" << true;
        // The new text does not begin with the shown one, so the log was cleared in between.
        // Appending would leave old lines standing above the new ones.
        QTest::newRow("emptied and refilled") << "a\nb\n" << "" << "c\n" << "" << false;
        QTest::newRow("first text") << "" << "" << "a\n" << "" << false;
        // A highlight in either state asks for a full rebuild. One that has just been set must
        // also mark the old lines, and one that has just gone must be removed from them.
        QTest::newRow("highlight now") << "a\n" << "" << "a\nb\n" << "a" << false;
        QTest::newRow("highlight before") << "a\n" << "a" << "a\nb\n" << "" << false;
        QTest::newRow("same") << "a\n" << "" << "a\n" << "" << false;
        QTest::newRow("shorter") << "a\nb\n" << "" << "a\n" << "" << false;
    }
    void appendDecision()
    {
        QFETCH(QString, shown);
        QFETCH(QString, shownHighlight);
        QFETCH(QString, next);
        QFETCH(QString, nextHighlight);
        QFETCH(bool, append);
        QCOMPARE(appendsTail(shown, shownHighlight, next, nextHighlight), append);
    }

    // The filter waits for the pause after the last change; a cleared filter applies at
    // once; output arriving meanwhile restarts the wait.
    void logModelFilters()
    {
        auto state = std::make_shared<test::ManualDebouncer::State>();
        ServiceLogModel log(QStringLiteral("R logs"), QStringLiteral("R"), std::make_unique<test::ManualDebouncer>(state));
        // No query is set yet, so the text shows at once, and the message for an empty view stays
        // blank because there is something to show.
        log.setText(QStringLiteral("Error one\nok"));
        QCOMPARE(log.emptyMessage(), QString());
        log.setQuery(QStringLiteral("error"));
        // Setting the query alone changes nothing on screen. The unfiltered text stays until the
        // wait is over.
        QCOMPARE(log.shownText(), QStringLiteral("Error one\nok"));
        log.setText(QStringLiteral("Error one\nok\nerror two"));
        // One wait comes from the query and one from the new output. The result below contains
        // "error two", so the filter runs over the text as it is when the wait ends and not as it
        // was when the query was typed.
        QCOMPARE(state->scheduled, 2);
        QVERIFY(test::fire(state));
        // After the pause the filtering is handed to a worker, so the result arrives later through
        // the event loop and has to be waited for. The highlight and the count are read only after
        // that.
        QVERIFY(test::waitFor([&] { return log.shownText() == QStringLiteral("Error one\nerror two"); }));
        QCOMPARE(log.highlight(), QStringLiteral("error"));
        QCOMPARE(log.matchCountText(), QStringLiteral("2 lines"));
        QCOMPARE(log.copyToolTip(), QStringLiteral("Copy matching lines"));
        log.setQuery(QStringLiteral("nothing"));
        QVERIFY(test::fire(state));
        QVERIFY(test::waitFor([&] { return log.shownText().isEmpty(); }));
        QCOMPARE(log.emptyMessage(), QStringLiteral("No lines match “nothing”."));
        // Copying takes the matching lines, and there are none. Exporting stays possible although
        // the view is empty.
        QVERIFY(!log.copyEnabled());
        QVERIFY(log.exportEnabled());
        log.setQuery(QString());
        QVERIFY2(!state->action, "clearing applies at once");
        // Read without waiting: clearing the filter drops the waiting action and puts the full
        // text back within the same call, and the highlight goes with it.
        QCOMPARE(log.shownText(), QStringLiteral("Error one\nok\nerror two"));
        QCOMPARE(log.highlight(), QString());
    }

    void staleFilterResultIsDropped()
    {
        auto state = std::make_shared<test::ManualDebouncer::State>();
        ServiceLogModel log(QStringLiteral("R logs"), QStringLiteral("R"), std::make_unique<test::ManualDebouncer>(state));
        log.setText(QStringLiteral("alpha\nbeta"));
        log.setQuery(QStringLiteral("alpha"));
        // This hands "alpha" to the worker. The event loop does not run between here and the next
        // setQuery, so the answer cannot be delivered before the query has changed.
        QVERIFY(test::fire(state));
        // Overtaken before its worker's answer arrives.
        log.setQuery(QStringLiteral("beta"));
        // Runs the event loop long enough for the outdated answer to arrive. It must be ignored,
        // so the full text still stands. Without that check the view would show the lines of a
        // query the user has already replaced.
        QTest::qWait(100);
        QCOMPARE(log.shownText(), QStringLiteral("alpha\nbeta"));
        QVERIFY(test::fire(state));
        QVERIFY(test::waitFor([&] { return log.shownText() == QStringLiteral("beta"); }));
    }

    // --- popover ---

    void popoverScrollsFromEightRows()
    {
        // Seven rows still fit without scrolling, and the eighth is the first that does not.
        QVERIFY(!popoverScrolls(7));
        QVERIFY(popoverScrolls(8));
        StoredService s = stored(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("6380"));
        // Replaces the helper's version so that the line can be checked with a value of its own.
        // The "v" is added by the display and is not part of the stored version.
        s.version = QStringLiteral("7.2");
        QCOMPARE(popoverDetailLine(s), QStringLiteral("v7.2 · Port 6380"));
    }

    // A popover row's menu holds only "Copy Connection URL": a type without a URL has none.
    void popoverRowMenu_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("hasMenu");
        QTest::newRow("redis") << "redis" << true;
        QTest::newRow("mysql") << "mysql" << true;
        QTest::newRow("postgresql") << "postgresql" << true;
        QTest::newRow("meilisearch") << "meilisearch" << false;
        QTest::newRow("minio") << "minio" << false;
        QTest::newRow("unknown type") << "somethingelse" << false;
    }
    void popoverRowMenu()
    {
        QFETCH(QString, type);
        QFETCH(bool, hasMenu);
        const StoredService s = stored(type, QStringLiteral("S"));
        // The rule is checked twice, directly and through the row data of the page further down,
        // so the page cannot offer an empty menu for a type the rule turns down.
        QCOMPARE(popoverRowHasMenu(s), hasMenu);
        ServiceViewModel services;
        services.setStoredServices({s});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        QCOMPARE(page.rows().first().toMap().value(QStringLiteral("hasMenu")).toBool(), hasMenu);
    }

    // The list's scroll position for the selected row: centred, never above the top or
    // past the end, and the top when the content fits.
    void listScrollTargets_data()
    {
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("view");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("target");
        // Centring puts the row in the middle of the view: 500 minus half of 200 gives 400, which
        // lies between 0 and the end at 1000 minus 200.
        QTest::newRow("middle") << 500.0 << 200.0 << 1000.0 << 400.0;
        QTest::newRow("near the top") << 50.0 << 200.0 << 1000.0 << 0.0;
        // 980 minus 100 would be 880, but the content ends at 800, so the position is held there.
        QTest::newRow("near the end") << 980.0 << 200.0 << 1000.0 << 800.0;
        // The content is shorter than the view, so the end position would be 300 minus 400, which
        // is below zero. The lower limit of 0 has to win over it, or the list would be pushed down
        // from the top.
        QTest::newRow("content fits") << 120.0 << 400.0 << 300.0 << 0.0;
    }
    void listScrollTargets()
    {
        QFETCH(double, centre);
        QFETCH(double, view);
        QFETCH(double, content);
        QFETCH(double, target);
        QCOMPARE(listScrollTarget(centre, view, content), target);
    }

    // The title bar's back and forward follow the settings window's history: a step it
    // cannot take calls nothing; without the shell's hooks both stay off.
    void historyButtons_data()
    {
        QTest::addColumn<bool>("canBack");
        QTest::addColumn<bool>("canForward");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("both") << true << true << QStringList{"back", "forward"};
        QTest::newRow("back only") << true << false << QStringList{"back"};
        QTest::newRow("forward only") << false << true << QStringList{"forward"};
        QTest::newRow("neither") << false << false << QStringList{};
    }
    void historyButtons()
    {
        QFETCH(bool, canBack);
        QFETCH(bool, canForward);
        QFETCH(QStringList, steps);
        ServiceViewModel services;
        test::ManualTimers timers;
        // This page gets no hooks at all. Asking for a step must then give false, and the calls to
        // goBack and goForward below must simply do nothing.
        ServicesPageModel unwired(services, {}, timers.factory());
        QVERIFY(!unwired.canGoBack() && !unwired.canGoForward());
        unwired.goBack();
        unwired.goForward();

        QStringList taken;
        // Both flags are false while the page is built and are read by the hooks through
        // references. They change only afterwards, so the test shows that the page asks again and
        // does not keep the first answer.
        bool back = false;
        bool forward = false;
        ServicesUiHooks hooks;
        hooks.canGoBack = [&] { return back; };
        hooks.canGoForward = [&] { return forward; };
        hooks.goBack = [&] { taken << QStringLiteral("back"); };
        hooks.goForward = [&] { taken << QStringLiteral("forward"); };
        ServicesPageModel page(services, hooks, timers.factory());
        QSignalSpy changed(&page, &ServicesPageModel::historyChanged);
        back = canBack;
        forward = canForward;
        // The page cannot notice by itself that the history has moved. This call tells it, and it
        // passes the news on with one signal so that the buttons are read again.
        page.historyMoved();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(page.canGoBack(), canBack);
        QCOMPARE(page.canGoForward(), canForward);
        // Both steps are tried in every row. A step that is not possible must be stopped by the
        // page itself, because the hooks here would record any call.
        page.goBack();
        page.goForward();
        QCOMPARE(taken, steps);
    }

    // A right click opens the list's one menu for its row, selecting it; an unknown id
    // (a row gone meanwhile) opens nothing.
    void contextMenuFollowsTheClickedRow()
    {
        ServiceViewModel services;
        const StoredService db = stored(QStringLiteral("mysql"), QStringLiteral("My"));
        const StoredService search = stored(QStringLiteral("meilisearch"), QStringLiteral("M"));
        services.setStoredServices({db, search});
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        QSignalSpy opened(&page, &ServicesPageModel::contextMenuRequestChanged);
        // A well-formed id that no record has. Neither the signal nor the entries may appear, or
        // an empty menu would open.
        page.openContextMenu(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QCOMPARE(opened.size(), 0);
        QVERIFY(page.menuItems().isEmpty());

        // Reads the entries anew on each call, because the same menu is filled again for each row
        // that is clicked.
        auto ids = [&] {
            QStringList out;
            for (const QVariant& item : page.menuItems())
                out.append(item.toMap().value(QStringLiteral("id")).toString());
            return out;
        };
        page.openContextMenu(db.uuidText());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(page.menuServiceId(), db.uuidText());
        QCOMPARE(page.selectedId(), db.uuidText());
        // The database type has a connection URL and the search type below does not. The entry
        // must be gone after the second click, which shows that the menu was replaced and not
        // added to.
        QVERIFY(ids().contains(QStringLiteral("copyURL")));
        page.openContextMenu(search.uuidText());
        QCOMPARE(opened.size(), 2);
        // The counter rises with every opening, so a view bound to it sees a change even when the
        // menu opens twice for the same row.
        QCOMPARE(page.contextMenuRequest(), 2);
        QCOMPARE(page.selectedId(), search.uuidText());
        QVERIFY(!ids().contains(QStringLiteral("copyURL")));
    }
};

// Starts the tests with a QCoreApplication, so they run without a display but still have an event
// loop for signals and waiting. The include after it is needed because the class with Q_OBJECT is
// defined in a source file, and its generated code has to be compiled in the same place.
QTEST_GUILESS_MAIN(ServicesUiRulesTest)
#include "tst_servicesui_rules.moc"

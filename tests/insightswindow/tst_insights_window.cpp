// The rules of the Insights window and its settings pane, in their view models: the
// search field, the page text and reloads, the links the page may follow, the kind
// picker and content choice, the toolbar and its popover.
#include "FakeDumpsWindowEnvironment.h"
#include "insightswindow/DumpsWindowModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using namespace zenk::test;

namespace {

// Puts a page template below the temporary directory and returns its path. pageLoadsAndReloads
// expects the DumpServerVueApp folder again in the page's base address, so the two names go
// together. The path is good only while the caller's QTemporaryDir lives.
QString writePage(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.path() + "/DumpServerVueApp/index.html";
    QDir().mkpath(dir.path() + "/DumpServerVueApp");
    // The destructor of f closes the file on return, which flushes the text, so a caller can load
    // the page at once.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// Makes a fetch that succeeds on every run with the same list. The inner lambda holds its own
// copy, so the fetch stays valid after the argument is gone.
DumpViewModel::Fetch records(QVariantList list) { return [list] { return std::expected<QVariantList, QString>(list); }; }

} // namespace

// The slots share no members: each builds the models it needs, and a _data slot feeds its rows to
// the slot of the same name. The fake environment is declared before the models that hold its
// address, so it is destroyed after them. It records requests as strings in calls, and takeCalls
// hands them over and empties the list.
class TestInsightsWindow : public QObject {
    Q_OBJECT

private slots:
    // The fetch returns its own run number as the only record, so the list tells which run filled
    // it: 1 at creation, 2 after the burst.
    void viewModelRefetchesOnceAfterABurst()
    {
        int fetches = 0;
        DumpViewModel model([&]() -> std::expected<QVariantList, QString> {
            ++fetches;
            return QVariantList{fetches};
        });
        QCOMPARE(model.port(), 2304);
        QCOMPARE(model.ide(), QStringLiteral("phpstorm"));
        QCOMPARE(fetches, 1);   // at creation
        // The ten changes are 100 ms apart, so the burst lasts about a second without a fetch.
        // Each change therefore has to push the waiting refetch back; a delay counted from the
        // first change alone could run out inside the loop.
        for (int i = 0; i < 10; ++i) {
            model.storeChanged();
            QTest::qWait(100);
        }
        QCOMPARE(fetches, 1);
        QTRY_COMPARE_WITH_TIMEOUT(fetches, 2, 1000);
        // One refetch has happened by now. The further 700 ms give a surplus one, left over from
        // the burst, time to show itself.
        QTest::qWait(700);
        QCOMPARE(fetches, 2);
        QCOMPARE(model.fetchedDumps(), QVariantList{2});
    }

    // The fetch at creation succeeds with "a". The flag is captured by reference, so setting it
    // afterwards makes just the explicit fetch fail.
    void failedFetchKeepsTheList()
    {
        bool fail = false;
        DumpViewModel model([&]() -> std::expected<QVariantList, QString> {
            if (fail) return std::unexpected(QStringLiteral("disk gone"));
            return QVariantList{QStringLiteral("a")};
        });
        fail = true;
        bool completed = false;
        // The callback belongs to success: a failed fetch must not run it, and must leave the
        // earlier list in place instead of emptying it.
        model.fetchDumps([&] { completed = true; });
        QVERIFY(!completed);
        QCOMPARE(model.fetchedDumps(), QVariantList{QStringLiteral("a")});
    }

    // Typing goes through the controller to the model's search text with one signal per change,
    // while ending the edit moves the highlight, and only for Return with some text.
    void searchField()
    {
        DumpViewModel model(records({}));
        DumpViewController controller(&model);
        QSignalSpy searches(&model, &DumpViewModel::searchTextChanged);
        for (const char* text : {"s", "se", "sel"}) controller.controlTextDidChange(QString::fromLatin1(text));
        QCOMPARE(searches.size(), 3);
        QCOMPARE(model.searchText(), QStringLiteral("sel"));
        // Three endings that must leave the highlight at 0: Return with an empty text, then Tab
        // and another movement with a text. Both conditions are needed, so each is broken on its
        // own.
        controller.controlTextDidEndEditing(QString(), DumpViewController::ReturnMovement);
        controller.controlTextDidEndEditing(QStringLiteral("sel"), DumpViewController::TabMovement);
        controller.controlTextDidEndEditing(QStringLiteral("sel"), DumpViewController::OtherMovement);
        QCOMPARE(model.highlightIndex(), 0);
        // Each Return advances the index by one, from 0 to 3. The index counts steps and knows
        // nothing of how many matches there are.
        for (int i = 0; i < 3; ++i) controller.controlTextDidEndEditing(QStringLiteral("sel"), DumpViewController::ReturnMovement);
        QCOMPARE(model.highlightIndex(), 3);
    }

    // dumpsPageText puts the values in place of the ZENK_ tokens. ZENK_DUMP_PORT stands twice in
    // the template because every occurrence has to be replaced, not just the first.
    void pageText()
    {
        const QString page = QStringLiteral("p=ZENK_DUMP_PORT;p2=ZENK_DUMP_PORT;ide=\"ZENK_OPEN_WITH_IDE\";q=ZENK_MIN_QUERY_DURATION;"
                                            "f=\"ZENK_PAYLOAD_FILTER\";c=\"ZENK_LOGS_COLOR\";top=ZENK_SHOW_NEW_DUMPS_ON_TOP");
        DumpsPageValues v;
        v.port = 2310;
        v.minimumQueryDuration = 0;
        v.logsColor = QStringLiteral("red\";</script><script>alert(1)//");
        const QString text = dumpsPageText(page, v);
        // The fields not set above show their defaults: phpstorm, All and false. A duration of 0
        // is written as 0.0, with one decimal like 0.5 and 0.1 below.
        QCOMPARE(text, QStringLiteral("p=2310;p2=2310;ide=\"phpstorm\";q=0.0;f=\"All\";"
                                      "c=\"red\\u0022;\\u003c/script\\u003e\\u003cscript\\u003ealert(1)//\";top=false"));
        v.minimumQueryDuration = 0.5;
        QVERIFY(dumpsPageText(page, v).contains(QStringLiteral("q=0.5;")));
        v.minimumQueryDuration = 0.1;
        QVERIFY(dumpsPageText(page, v).contains(QStringLiteral("q=0.1;")));
        QCOMPARE(dumpsPageText(QStringLiteral("no tokens here"), v), QStringLiteral("no tokens here"));

        // A filter falls back to "All" only when its own kind is among the hidden ones. Hiding
        // logs leaves "Queries" alone, and a name that matches no hidden kind, such as
        // "Something", passes through unchanged.
        QCOMPARE(effectivePayloadFilter(QStringLiteral("Queries"), {DumpDisplayKind::queries}), QStringLiteral("All"));
        QCOMPARE(effectivePayloadFilter(QStringLiteral("Queries"), {DumpDisplayKind::logs}), QStringLiteral("Queries"));
        QCOMPARE(effectivePayloadFilter(QStringLiteral("Something"), {DumpDisplayKind::logs}), QStringLiteral("Something"));
        // The text becomes a quoted script argument, so a quote inside it gets a backslash. An
        // empty text still yields a complete call with an empty string.
        QCOMPARE(searchDumpsCall(QStringLiteral("a\"b")), QStringLiteral("searchDumps(\"a\\\"b\")"));
        QCOMPARE(searchDumpsCall(QString()), QStringLiteral("searchDumps(\"\")"));
    }

    // Follows one page model from attach through its reloads. The template holds three tokens, so
    // the html of each load shows which settings were current when it was made.
    void pageLoadsAndReloads()
    {
        QTemporaryDir dir;
        const QString path = writePage(dir, "ide=ZENK_OPEN_WITH_IDE filter=ZENK_PAYLOAD_FILTER port=ZENK_DUMP_PORT");
        FakeDumpsWindowEnvironment env;
        // The view model keeps its default port 2304 here, yet the page must read 4444: the values
        // in the page come from the environment, not from the view model.
        env.config.apiPort = 4444;
        // With logs hidden, the filter "Logs" set below must reach the page as "All".
        env.hidden = {DumpDisplayKind::logs};
        DumpViewModel vm(records({}));
        DumpWebViewModel page(&vm, &env, path);
        // Each load: the page and its address as they were when the view was asked.
        QList<QStringList> loads;
        // The handler takes html and address during the signal, so both must be in place before
        // loadsChanged is emitted. It also checks that the counter rises by exactly one per
        // signal.
        connect(&page, &DumpWebViewModel::loadsChanged, this, [&] {
            QCOMPARE(page.loads(), int(loads.size()) + 1);
            loads << QStringList{page.html(), page.pageBaseUrl().toString()};
        });
        // Text and filter are set before attach, and still a single load is expected, already
        // carrying both.
        vm.setSearchText(QStringLiteral("x"));
        page.setPayloadFilter(QStringLiteral("Logs"));
        page.attach();
        QCOMPARE(loads.size(), 1);
        QCOMPARE(loads.first().at(0), QStringLiteral("ide=phpstorm filter=All port=4444"));
        QCOMPARE(loads.first().at(1), QStringLiteral("http://127.0.0.1:4444/DumpServerVueApp/"));
        // The search has to run before the highlight, since there is nothing to step through until
        // the page has searched. A later change of text queues only the search, as the "y" below
        // shows.
        QCOMPARE(page.pendingScripts(), QStringList({QStringLiteral("searchDumps(\"x\")"), QStringLiteral("highlightNext()")}));
        // The view takes them in order; what came after stays for its next turn.
        page.scriptsTaken(1);
        QCOMPARE(page.pendingScripts(), QStringList({QStringLiteral("highlightNext()")}));
        vm.setSearchText(QStringLiteral("y"));
        QCOMPARE(page.pendingScripts(), QStringList({QStringLiteral("highlightNext()"), QStringLiteral("searchDumps(\"y\")")}));
        // Only two scripts are waiting, so a count of 5 must simply empty the queue.
        page.scriptsTaken(5);
        QVERIFY(page.pendingScripts().isEmpty());

        // The environment gets each new value before the view model is told. The view model's
        // change triggers the reload, which then reads the environment; in the other order a load
        // could pick up the old value.
        env.config.apiPort = 5555;
        vm.setPort(5555);
        env.ide = QStringLiteral("vscode");
        vm.setIde(QStringLiteral("vscode"));
        QTRY_COMPARE(loads.size(), 2);   // one reload for the burst
        // Port and editor changed one after the other, and both belong to the same reload. The
        // wait would reveal a second load that was still queued.
        QTest::qWait(50);
        QCOMPARE(loads.size(), 2);
        QVERIFY(loads.last().at(0).startsWith(QStringLiteral("ide=vscode")));
        QCOMPARE(loads.last().at(1), QStringLiteral("http://127.0.0.1:5555/DumpServerVueApp/"));

        env.setHiddenDumpKinds({DumpDisplayKind::logs});   // the same set again: no reload
        QTest::qWait(50);
        QCOMPARE(loads.size(), 2);
        // The hidden set becomes empty, so the filter no longer has a reason to fall back and
        // "Queries" is written into the page as it stands.
        page.setPayloadFilter(QStringLiteral("Queries"));
        env.setHiddenDumpKinds({});
        QTRY_COMPARE(loads.size(), 3);
        QVERIFY(loads.last().at(0).contains(QStringLiteral("filter=Queries")));

        // The queue was emptied before the two reloads, so exactly one entry here also shows that
        // those reloads left no scripts behind.
        vm.setHighlightIndex(1);
        QCOMPARE(page.pendingScripts(), QStringList({QStringLiteral("highlightNext()")}));

        // The folder was never made, so reading the template fails and loadDumpsPage reports it by
        // returning false.
        DumpWebViewModel missing(&vm, &env, dir.path() + "/nowhere/index.html");
        QVERIFY(!missing.loadDumpsPage());
    }

    // Level 3 lies above the error level and still must not be logged, so the rule is "equal to 2"
    // and not "2 or more".
    void onlyConsoleErrorsAreLogged_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("logged");
        QTest::newRow("info") << 0 << false;
        QTest::newRow("warning") << 1 << false;
        QTest::newRow("error") << 2 << true;
        QTest::newRow("unknown") << 3 << false;
    }
    void onlyConsoleErrorsAreLogged()
    {
        QFETCH(int, level);
        QFETCH(bool, logged);
        FakeDumpsWindowEnvironment env;
        DumpViewModel vm(records({}));
        DumpWebViewModel page(&vm, &env, QStringLiteral("/nowhere/index.html"));
        QCOMPARE(page.reportConsoleMessage(level, QStringLiteral("boom")), logged);
    }

    // handleNavigation returns true when the view must not follow the link itself, whether or not
    // an editor was opened for it. Of the addresses tried here only the page's own base address
    // gives false.
    void linksTheViewMayFollow()
    {
        QTemporaryDir dir;
        // The file must really exist, because a link to a missing one opens nothing. Its name has
        // a space and a "#"; unencoded, the "#" would start the URL's fragment and cut the name
        // short.
        QFile file(dir.path() + "/My File#1.php");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FakeDumpsWindowEnvironment env;
        env.ide = QStringLiteral("vscode");
        DumpViewModel vm(records({}));
        DumpWebViewModel page(&vm, &env, dir.path() + "/index.html");
        const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(dir.path() + "/My File#1.php", "/"));
        // The link is written for phpstorm while the environment's editor is vscode. The model
        // takes file and line out of the link and builds a new address for the chosen editor, here
        // ending in ":12".
        QVERIFY(page.handleNavigation(QUrl("phpstorm://open?file=" + encoded + "&line=12")));
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("openUrl:") +
                                              QUrl(QStringLiteral("vscode://file/") + dir.path() + "/My File#1.php:12").toString()});
        // A missing file and a relative path are both held back from the view, but neither may
        // reach openUrl.
        QVERIFY(page.handleNavigation(QUrl("vscode://file/" + dir.path() + "/missing.php:3")));
        QVERIFY(page.handleNavigation(QUrl("phpstorm://open?file=../../etc/passwd&line=1")));
        QVERIFY(env.takeCalls().isEmpty());
        QVERIFY(page.handleNavigation(QUrl("https://example.com/")));
        QVERIFY(!page.handleNavigation(page.baseUrl()));
        QVERIFY(page.handleNavigation(QUrl::fromLocalFile(dir.path() + "/index.html")));
        QVERIFY(env.calls.isEmpty());
        // An editor name that is not known gets the phpstorm form, and without a line the line
        // part is left out altogether. Sublime has its own form, with the path as a file address.
        QCOMPARE(editorUrl(QStringLiteral("unknown"), "/a.php", std::nullopt), QStringLiteral("phpstorm://open?file=/a.php"));
        QCOMPARE(editorUrl(QStringLiteral("sublime"), "/a.php", QStringLiteral("3")), QStringLiteral("subl://open?url=file:///a.php&line=3"));
    }

    void pickerAndContent()
    {
        FakeDumpsWindowEnvironment env;
        DumpViewModel vm(records({}));
        DumpsWindowModel window(&env, &vm, QStringLiteral("/nowhere/index.html"));
        DumpServerLogModel* body = window.body();
        QCOMPARE(body->pickerOptions(), (QStringList{"All", "Dumps", "Queries", "Jobs", "Requests", "Logs", "Cache"}));
        // Only the label differs: the option is still called "Requests" wherever it is selected,
        // sent or looked up. "All" has no entry among the labels.
        QCOMPARE(body->optionLabels().value(QStringLiteral("Requests")).toString(), QStringLiteral("HTTP"));
        QVERIFY(!body->optionLabels().contains(QStringLiteral("All")));
        // The picker needs more than 350 of width, so 350 itself is still too narrow.
        QVERIFY(!body->showsPicker(350));
        QVERIFY(body->showsPicker(351));

        body->setSelectedOption(QStringLiteral("Queries"));
        QCOMPARE(window.page()->payloadFilter(), QStringLiteral("Queries"));
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("sendPayloadFilter:Queries")});
        // Hiding the chosen kind moves the selection to "All" and sends the new filter, after the
        // hidden set was stored. Hiding logs next, with "All" chosen, changes no selection and so
        // sends no filter.
        env.setHiddenDumpKinds({DumpDisplayKind::queries});
        QCOMPARE(body->selectedOption(), QStringLiteral("All"));
        QVERIFY(!body->pickerOptions().contains(QStringLiteral("Queries")));
        QCOMPARE(env.takeCalls(), (QStringList{QStringLiteral("setHiddenDumpKinds"), QStringLiteral("sendPayloadFilter:All")}));
        env.setHiddenDumpKinds({DumpDisplayKind::queries, DumpDisplayKind::logs});
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("setHiddenDumpKinds")});   // "All" stays

        struct Row { bool intercept; bool visible; const char* content; };
        // Visible payloads lead to the page whether or not capture is on; without them capture
        // decides between "waiting" and "paused". The waiting row comes last on purpose for the
        // checks after the loop, which read that state's message and button.
        for (const Row& r : {Row{false, false, "paused"}, Row{false, true, "page"}, Row{true, true, "page"}, Row{true, false, "waiting"}}) {
            env.intercept = r.intercept;
            env.setVisiblePayloads(r.visible);
            QCOMPARE(body->content(), QString::fromLatin1(r.content));
        }
        QVERIFY(body->message().contains(QStringLiteral("<code>dump()</code>")));
        QCOMPARE(body->buttonTitle(), QStringLiteral("Learn more"));
        env.takeCalls();
        body->pressEmptyStateButton();
        QCOMPARE(env.takeCalls(), (QStringList{QStringLiteral("openUrl:") + insightsDocumentationUrl().toString(),
                                               QStringLiteral("closeKeyWindow")}));
        // The same button now acts for the paused state: it switches capture on instead of opening
        // the documentation.
        env.intercept = false;
        QCOMPARE(body->buttonTitle(), QStringLiteral("Start capturing"));
        body->pressEmptyStateButton();
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("setInterceptDumps:1")});
        // The colour is chosen by row but stored and sent under the lower-case key "requests", not
        // under the option name or its label HTTP.
        QVERIFY(body->picker()->chooseColor(int(body->pickerOptions().indexOf(QStringLiteral("Requests"))), QStringLiteral("blue")));
        QCOMPARE(env.takeCalls(), (QStringList{"storeColor:requests:blue", "sendColor:requests:blue"}));
    }

    // A click on a segment: only a kind with stored payloads is chosen, and choosing it
    // is the body's choice (the filter goes to the pages and the page model).
    void pickerClickChoosesTheBodysOption_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("calls");
        // The counts are 12 queries, 3 requests and 0 jobs. Cache has no entry at all and must
        // behave like the explicit zero, and "All" can be clicked because its total is 15.
        QTest::newRow("kind with payloads") << "All" << "Queries" << "Queries" << QStringList{"sendPayloadFilter:Queries"};
        QTest::newRow("requests read HTTP") << "All" << "Requests" << "Requests" << QStringList{"sendPayloadFilter:Requests"};
        QTest::newRow("empty kind") << "All" << "Jobs" << "All" << QStringList{};
        QTest::newRow("empty kind while another is chosen") << "Queries" << "Cache" << "Queries" << QStringList{};
        QTest::newRow("back to all") << "Queries" << "All" << "All" << QStringList{"sendPayloadFilter:All"};
        QTest::newRow("the chosen kind again") << "Queries" << "Queries" << "Queries" << QStringList{};
    }

    void pickerClickChoosesTheBodysOption()
    {
        QFETCH(QString, before);
        QFETCH(QString, clicked);
        QFETCH(QString, after);
        QFETCH(QStringList, calls);
        FakeDumpsWindowEnvironment env;
        env.kindSource.counts = {{"Queries", 12}, {"Requests", 3}, {"Jobs", 0}};
        DumpViewModel vm(records({}));
        DumpsWindowModel window(&env, &vm, QStringLiteral("/nowhere/index.html"));
        DumpServerLogModel* body = window.body();
        SegmentedPickerModel* picker = body->picker();
        QVERIFY(picker->hasSource());
        QCOMPARE(picker->options(), body->pickerOptions());
        body->setSelectedOption(before);
        QCOMPARE(picker->selectedOption(), before);
        // Setting the starting option may have sent a filter. Dropping that call leaves only what
        // the click itself causes.
        env.takeCalls();

        const int row = int(picker->options().indexOf(clicked));
        QVERIFY(row >= 0);
        // The result says whether the option may be chosen, not whether anything changed. Clicking
        // "Queries" while it is chosen returns true, since 12 is above 0, yet records no call.
        QCOMPARE(picker->click(row), env.kindSource.payloadCount(clicked) > 0);
        QCOMPARE(body->selectedOption(), after);
        QCOMPARE(picker->selectedOption(), after);
        QCOMPARE(window.page()->payloadFilter(), after);
        QCOMPARE(env.takeCalls(), calls);
    }

    void pickerShowsLiveCountsAndFollowsHiddenKinds()
    {
        FakeDumpsWindowEnvironment env;
        env.kindSource.counts = {{"Queries", 12}, {"Requests", 3}};
        DumpViewModel vm(records({}));
        DumpsWindowModel window(&env, &vm, QStringLiteral("/nowhere/index.html"));
        DumpServerLogModel* body = window.body();
        SegmentedPickerModel* picker = body->picker();
        // Looks the row up by option name on each call, because hiding a kind shifts the rows
        // after it.
        auto text = [&](const QString& option) {
            return picker->data(picker->index(int(picker->options().indexOf(option))), SegmentedPickerModel::TextRole).toString();
        };
        QCOMPARE(text("All"), QStringLiteral("All (15)"));
        QCOMPARE(text("Queries"), QStringLiteral("Queries (12)"));
        QCOMPARE(text("Requests"), QStringLiteral("HTTP (3)"));
        QCOMPARE(text("Jobs"), QStringLiteral("Jobs (0)"));

        // Payloads arrive: the counts follow without anything else being asked.
        QSignalSpy changed(picker, &QAbstractItemModel::dataChanged);
        env.kindSource.setCount(QStringLiteral("Jobs"), 2);
        // Two labels change, Jobs from 0 to 2 and "All" from 15 to 17, but a single dataChanged is
        // expected. Its third argument is the list of roles.
        QCOMPARE(changed.count(), 1);
        QVERIFY(changed.first().at(2).value<QList<int>>().contains(SegmentedPickerModel::TextRole));
        QCOMPARE(text("Jobs"), QStringLiteral("Jobs (2)"));
        QCOMPARE(text("All"), QStringLiteral("All (17)"));
        QVERIFY(picker->click(int(picker->options().indexOf(QStringLiteral("Jobs")))));
        QCOMPARE(body->selectedOption(), QStringLiteral("Jobs"));

        // The chosen kind empties: it stays chosen.
        env.kindSource.setCount(QStringLiteral("Jobs"), 0);
        QCOMPARE(body->selectedOption(), QStringLiteral("Jobs"));
        QVERIFY(picker->data(picker->index(int(picker->options().indexOf(QStringLiteral("Jobs")))), SegmentedPickerModel::SelectedRole).toBool());

        // Hiding the chosen kind: it leaves the picker, and both selections go back to "All".
        env.setHiddenDumpKinds({DumpDisplayKind::jobs});
        QCOMPARE(picker->options(), body->pickerOptions());
        QVERIFY(!picker->options().contains(QStringLiteral("Jobs")));
        QCOMPARE(picker->selectedOption(), QStringLiteral("All"));
        QCOMPARE(body->selectedOption(), QStringLiteral("All"));
        QCOMPARE(text("Requests"), QStringLiteral("HTTP (3)"));
    }

    void pickerColoursAreStoredAndSentOnce()
    {
        FakeDumpsWindowEnvironment env;
        env.kindSource.colors = {{"queries", "orange"}};
        DumpViewModel vm(records({}));
        DumpsWindowModel window(&env, &vm, QStringLiteral("/nowhere/index.html"));
        SegmentedPickerModel* picker = window.body()->picker();
        const int queries = int(picker->options().indexOf(QStringLiteral("Queries")));
        // Brings the stored colour into the model so that ColorNameRole can return it. Loading
        // must not store or send anything.
        picker->loadColor(queries);
        QCOMPARE(picker->data(picker->index(queries), SegmentedPickerModel::ColorNameRole).toString(), QStringLiteral("orange"));
        // Picking the colour already in use returns false and makes no calls. A different one,
        // "clear" included, is stored first and then sent.
        QVERIFY(!picker->chooseColor(queries, QStringLiteral("orange")));
        QVERIFY(env.calls.isEmpty());
        QVERIFY(picker->chooseColor(queries, QStringLiteral("clear")));
        QCOMPARE(env.takeCalls(), (QStringList{"storeColor:queries:clear", "sendColor:queries:clear"}));
        QVERIFY(!picker->rightClick(0));
        QVERIFY(!picker->chooseColor(0, QStringLiteral("red")));   // "All" has no colour
        QVERIFY(env.calls.isEmpty());
    }

    void toolbar()
    {
        FakeDumpsWindowEnvironment env;
        DumpToolbarModel bar(&env);
        QCOMPARE(bar.captureSymbol(), QStringLiteral("antenna.radiowaves.left.and.right"));
        env.intercept = false;
        QCOMPARE(bar.captureSymbol(), QStringLiteral("antenna.radiowaves.left.and.right.slash"));
        QVERIFY(bar.captureHelp().startsWith(QStringLiteral("Paused: neither Insights")));
        bar.toggleCapture();
        QCOMPARE(env.takeCalls(), QStringList{QStringLiteral("setInterceptDumps:1")});

        // Each toggle stores the order and then tells the pages to reverse. Two toggles give 1 and
        // then 0, which ends where it began.
        bar.toggleOrder();
        bar.toggleOrder();
        QCOMPARE(env.takeCalls(), (QStringList{"setShowNewDumpsOnTop:1", "sendReverse", "setShowNewDumpsOnTop:0", "sendReverse"}));
        QVERIFY(!env.newOnTop);

        env.visiblePayloads = true;
        bar.clear();
        // The order is part of the check: the records go first, then the pages are told, then the
        // stored payloads are cleared.
        QCOMPARE(env.takeCalls(), (QStringList{"deleteAllDumpRecords", "sendClearAll", "clearStoredPayloads"}));
        QVERIFY(!env.hasVisibleStoredPayloads());

        bar.togglePin();
        QCOMPARE(bar.pinSymbol(), QStringLiteral("pin.fill"));
        QVERIFY(env.calls.isEmpty());   // the level follows after the change settles
        QTRY_COMPARE(env.calls, QStringList{QStringLiteral("setDumpsWindowLevel:1")});
        env.takeCalls();

        bar.setPreservePayloads(true);
        QCOMPARE(env.takeCalls(), (QStringList{"setPreservePayloads:1", "sendPreserveLogs"}));

        // Whether kind 1 is shown decides if the duration control appears, so hiding and showing
        // that kind takes the control away and brings it back.
        QVERIFY(bar.queryDurationShown());
        bar.setKindShown(1, false);
        QVERIFY(!bar.queryDurationShown());
        QVERIFY(!bar.kindShown(1));
        bar.setKindShown(1, true);
        QVERIFY(bar.queryDurationShown());
        QCOMPARE(bar.queryDurationText(), QStringLiteral("Showing all queries"));
        env.takeCalls();

        // Twenty steps from 0.1 to 2.0, like a slider being dragged. The server gets each value at
        // once, while saving and telling the pages wait until the steps stop.
        for (int step = 1; step <= 20; ++step) bar.setMinimumQueryDuration(step / 10.0);
        QCOMPARE(env.calls.size(), 20);   // the server followed every step
        QCOMPARE(env.calls.last(), QStringLiteral("setServerMinimumQueryDuration:2"));
        env.takeCalls();
        // Stops 150 ms short of the delay to show that nothing was saved early. Afterwards only
        // the last value, 2, is saved and sent, once each.
        QTest::qWait(DumpToolbarModel::saveDelayMs - 150);
        QVERIFY(env.calls.isEmpty());
        QTRY_COMPARE(env.calls, (QStringList{"saveMinimumQueryDuration:2", "sendMinimumQueryDuration:2"}));
        QCOMPARE(bar.queryDurationText(), QStringLiteral("Hide queries faster than 2.0s"));
        bar.setMinimumQueryDuration(0.1);
        QCOMPARE(bar.queryDurationText(), QStringLiteral("Hide queries faster than 0.1s"));

        bar.setShowPopover(true);
        bar.openAiSettings();
        QVERIFY(!bar.showPopover());
        // Searches the list instead of comparing it whole, because the duration calls recorded
        // above are still in it.
        QVERIFY(env.calls.contains(QStringLiteral("showSettingsPanel:ai")));
    }

    void settingsPane()
    {
        FakeDumpsWindowEnvironment env;
        DumpSettingsModel pane(&env);
        QCOMPARE(DumpSettingsModel::paneIdentifier(), QStringLiteral("dumps"));
        pane.shown();
        // Each press posts its own request to open the window; a second one is not swallowed as a
        // repeat.
        pane.showInsights();
        pane.showInsights();
        pane.openAiSettings();
        pane.learnHowInsightsWorks();
        QCOMPARE(env.takeCalls(), (QStringList{"trackEvent:open_dump_settings", "postOpenDumps", "postOpenDumps",
                                               "showSettingsPanel:ai", "openUrl:" + insightsDocumentationUrl().toString()}));
    }
};

// Runs under a core application: the timers and queued calls get an event loop, and no window
// system is needed because only view models are tested.
QTEST_GUILESS_MAIN(TestInsightsWindow)
#include "tst_insights_window.moc"

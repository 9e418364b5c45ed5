// The wizard's menus and screen rules: the database menu and its reconciliation, the
// model store built from the sidecar's provider list with its default adoption, the
// model picker's selection, the composer's submit rule and texts, the screen choice, the
// link form's hint and suggested PHP version, and the build status texts.
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "services/optional/StoredService.h"
#include "sites/ProjectProbes.h"
#include "wizard/DatabasePicker.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/WizardScreens.h"
#include "wizard/WizardViewModel.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;

namespace {

using Entry = DatabasePicker::Entry;

// Makes a service that exists only in memory. Each call draws a new UUID, so two services of the
// same type and name still have different menu values. The port is the same whatever the type,
// because these checks do not compare it.
StoredService service(const QString& type, const QString& name)
{
    StoredService s;
    s.id = QUuid::createUuid();
    s.type.rawValue = type;
    s.name = name;
    s.port = "3306";
    return s;
}

Entry option(const QString& text, const QString& value)
{
    return {Entry::Kind::Option, text, value};
}

// A header carries text but an empty value. The menus are compared entry by entry, so the empty
// fields are part of what is expected.
Entry header(const QString& text)
{
    return {Entry::Kind::Header, text, {}};
}

Entry divider()
{
    return {Entry::Kind::Divider, {}, {}};
}

// The value of a service option holds only the UUID, not the engine. Whoever reads it back needs
// the list of stored services to find the engine.
QString value(const StoredService& s)
{
    return "service:" + s.uuidText();
}

// Text that does not parse gives a null document and so an empty array, which means a typo in a
// literal shows up as missing entries and not as a parse error.
QJsonArray providers(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// Asks ZenkConfig again on each call, so a check sees a default that the store, the picker or the
// screens have just written.
QString defaultModel()
{
    return ZenkConfig::load().aiAssistant.defaultModel;
}

void setDefaultModel(const QString& id)
{
    ZenkConfig::update([&](ZenkConfig& c) { c.aiAssistant.defaultModel = id; });
}

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". The tests meet in two places outside their own objects, UserDefaults and
// ZenkConfig, so a test that depends on a value there sets it first or relies on init().
class WizardMenusTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each data row, so a hidden-free-models setting or an
    // adopted default model does not leak into the next one. Removing the key matters: unset and
    // false give different lists in rebuildEntries.
    void init()
    {
        UserDefaults::remove("ai_free_models");
        setDefaultModel("");
    }

    // --- database menu -------------------------------------------------------------------

    void databaseMenu()
    {
        // The second name is in lower case on purpose: it still has to count as beginning with the
        // engine's name, so the match ignores case.
        const StoredService mysqlA = service("mysql", "MySQL 8.4");
        const StoredService mysqlB = service("mysql", "mysql 9");
        const StoredService mongo = service("mongodb", "MongoDB");
        const StoredService pg = service("postgresql", "Main database");

        // The two built-in choices are there without any service or catalogue. No divider follows
        // them, since there is nothing to install below it.
        QCOMPARE(DatabasePicker::menu({}, {}),
                 (QList<Entry>{option("SQLite", "sqlite"), option("SQL Server", "sqlsrv")}));

        // Names that begin with the engine's name need no header; MongoDB is never offered.
        const QList<AvailableServiceEntry> catalogue{{"mysql", "MySQL"}, {"mysql", "MySQL 9"},
                                                     {"mongodb", "MongoDB"}, {"postgresql", "PostgreSQL"},
                                                     {"mariadb", "MariaDB"}};
        // Both MySQL catalogue entries disappear because a MySQL service is already stored, which
        // leaves PostgreSQL and MariaDB. They come out with MariaDB first although the catalogue
        // lists it last, so the install options do not follow the catalogue's order.
        QCOMPARE(DatabasePicker::menu({mysqlA, mysqlB, mongo}, catalogue),
                 (QList<Entry>{option("SQLite", "sqlite"), option("SQL Server", "sqlsrv"),
                               option("MySQL 8.4", value(mysqlA)), option("mysql 9", value(mysqlB)), divider(),
                               option("Install MariaDB…", "install:mariadb"),
                               option("Install PostgreSQL…", "install:postgresql")}));

        // "Main database" does not say which engine it is, and one such name is enough to put a
        // header over the whole MySQL group, including the two names that would do without. The
        // PostgreSQL service has the same text, so only the headers and the values tell the two
        // apart.
        const StoredService mysqlC = service("mysql", "Main database");
        QCOMPARE(DatabasePicker::menu({mysqlA, mysqlB, mysqlC, pg}, {}),
                 (QList<Entry>{option("SQLite", "sqlite"), option("SQL Server", "sqlsrv"), header("MySQL"),
                               option("MySQL 8.4", value(mysqlA)), option("mysql 9", value(mysqlB)),
                               option("Main database", value(mysqlC)), header("PostgreSQL"),
                               option("Main database", value(pg))}));
    }

    void databaseChoiceAndReconciliation()
    {
        const StoredService mysql = service("mysql", "MySQL");
        const StoredService maria = service("mariadb", "MariaDB");
        const QList<StoredService> stored{mysql, maria};
        WizardViewModel vm;

        // The engine is looked up through the stored list: the value names only the UUID of the
        // second service, and the view model ends up with both "mariadb" and that id.
        // currentValue() then turns the pair back into the same menu value.
        DatabasePicker::choose(vm, value(maria), stored);
        QCOMPARE(vm.database(), QString("mariadb"));
        QCOMPARE(vm.databaseServiceId(), std::optional<QUuid>(maria.id));
        QCOMPARE(DatabasePicker::currentValue(vm.database(), vm.databaseServiceId(), stored), value(maria));

        // Two values that lead nowhere: one is not a UUID, the other is well formed but belongs to
        // no stored service. Both leave the earlier choice as it was, so an outdated menu value
        // cannot clear the database.
        DatabasePicker::choose(vm, "service:not-a-uuid", stored);
        DatabasePicker::choose(vm, "service:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), stored);
        QCOMPARE(vm.databaseServiceId(), std::optional<QUuid>(maria.id));

        // A built-in engine has no service, so choosing it must also drop the MariaDB id, or
        // engine and service would no longer match.
        DatabasePicker::choose(vm, "sqlsrv", stored);
        QCOMPARE(vm.database(), QString("sqlsrv"));
        QCOMPARE(vm.databaseServiceId(), std::nullopt);

        // An engine without its service takes the first of that engine, else SQLite.
        vm.chooseDatabase("mysql");
        // Only the engine is set at this point, so reconcile() fills in the id of the first stored
        // MySQL service.
        DatabasePicker::reconcile(vm, stored);
        QCOMPARE(vm.databaseServiceId(), std::optional<QUuid>(mysql.id));
        // MariaDB is still stored, but reconcile() does not move to another engine: with no MySQL
        // service left, both the engine and the id are reset.
        DatabasePicker::reconcile(vm, {maria});  // the MySQL service was deleted
        QCOMPARE(vm.database(), QString("sqlite"));
        QCOMPARE(vm.databaseServiceId(), std::nullopt);
        // Here the id is text in the braced form of QUuid::toString(), unlike the menu's values.
        // The pair is already valid, so reconcile() leaves it alone.
        vm.chooseDatabase("mariadb", maria.id.toString());
        DatabasePicker::reconcile(vm, stored);
        QCOMPARE(vm.databaseServiceId(), std::optional<QUuid>(maria.id));
    }

    // --- model store ---------------------------------------------------------------------

    void rebuildEntries_data()
    {
        // The raw JSON text is the column, and rebuildEntries() parses it. The free setting is a
        // QVariant because it has three states to tell apart: unset, false and true.
        QTest::addColumn<QByteArray>("all");
        QTest::addColumn<QStringList>("connected");
        QTest::addColumn<QVariant>("freeSetting");  // invalid: unset
        QTest::addColumn<QStringList>("ids");       // "id|free"

        // The id is built as "opencode:", the provider's id, a slash and the model's key, here
        // "opencode:opencode/big-pickle". Input and output both cost 0, so the model is free, and
        // it is listed although no provider is connected.
        const QByteArray zeroCost = R"([{"id":"opencode","name":"OpenCode","models":{"big-pickle":{"name":"Big Pickle","cost":{"input":0,"output":0}}}}])";
        QTest::newRow("zero cost is free, setting unset") << zeroCost << QStringList{} << QVariant()
                                                          << QStringList{"opencode:opencode/big-pickle|1"};
        // The same data with the setting stored as false gives an empty list, while the unset case
        // above shows the model. An absent setting therefore means that free models are shown.
        QTest::newRow("free models hidden") << zeroCost << QStringList{} << QVariant(false) << QStringList{};

        // The first model costs 1 and 2 and still counts as free, because its key contains "free"
        // in some letter case. Neither it nor the provider has a name, which does not keep it off
        // the list.
        const QByteArray paid = R"([{"id":"opencode","models":{"GPT-FREE-x":{"cost":{"input":1,"output":2}},"paid":{"name":"Paid","cost":{"input":1,"output":2}}}}])";
        QTest::newRow("free by key, paid needs connection") << paid << QStringList{} << QVariant()
                                                            << QStringList{"opencode:opencode/GPT-FREE-x|1"};
        // Connecting the provider adds the paid model but does not change the flag of the other
        // one, which stays free.
        QTest::newRow("connected shows paid") << paid << QStringList{"opencode"} << QVariant()
                                              << QStringList{"opencode:opencode/GPT-FREE-x|1", "opencode:opencode/paid|0"};

        // Zeta's model costs nothing and still ends with "|0", so zero cost makes a model free for
        // opencode but not for this provider. Anthropic comes before zeta although it is listed
        // later, the second "a" is dropped as a duplicate id, and "off" is left out because it is
        // not connected.
        const QByteArray others = R"([
            {"id":"zeta","name":"zeta","models":{"m":{"name":"M","cost":{"input":0,"output":0}}}},
            {"id":"anthropic","name":"Anthropic","models":{"b":{"name":"Sonnet"},"a":{"name":"Haiku"}}},
            {"id":"anthropic","name":"Other name","models":{"a":{"name":"Dup"}}},
            {"id":"off","name":"Off","models":{"x":{}}}])";
        QTest::newRow("connection, sort, duplicates")
            << others << QStringList{"zeta", "anthropic"} << QVariant()
            << QStringList{"opencode:anthropic/a|0", "opencode:anthropic/b|0", "opencode:zeta/m|0"};
    }

    void rebuildEntries()
    {
        QFETCH(QByteArray, all);
        QFETCH(QStringList, connected);
        QFETCH(QVariant, freeSetting);
        QFETCH(QStringList, ids);
        // An invalid variant must not be written, since the row means that the key is absent.
        // init() has already removed it.
        if (freeSetting.isValid())
            UserDefaults::setValue("ai_free_models", freeSetting);
        ModelPickerStore store;
        // The connected providers go in as a set, so their order in the row has no effect on the
        // order of the entries.
        store.rebuildEntries(QJsonDocument::fromJson(all).array(), QSet<QString>(connected.begin(), connected.end()));
        QStringList seen;
        // Joining the id and the free flag lets one list comparison check the order, the ids and
        // the flags together.
        for (const auto& m : store.entries())
            seen << m.id + "|" + (m.free ? "1" : "0");
        QCOMPARE(seen, ids);
    }

    void providerListGateAndLateAnswers()
    {
        ModelPickerStore store;
        QList<QJsonObject> sent;
        // Returning true tells the store that the message went out, which is what makes it wait
        // for an answer. The messages are kept so that the test can read the request id the store
        // made up.
        store.setSender([&](const QJsonObject& m) { sent << m; return true; });
        store.requestProviders();
        store.requestProviders();  // pending and young: nothing sent
        QCOMPARE(sent.size(), 1);
        const QString pending = sent.first().value("requestId").toString();
        QCOMPARE(sent.first().value("type").toString(), QString("opencode.providers.list"));

        const QJsonArray all = providers(R"([{"id":"a","name":"A","models":{"m":{"name":"M"}}}])");
        // This answer is valid in every way except its request id. It must change nothing, or a
        // late reply to an earlier request could overwrite the newer list.
        store.handle({{"type", "opencode.providers"}, {"requestId", "older"}, {"all", all}, {"connected", QJsonArray{"a"}}});
        QVERIFY(store.entries().isEmpty());
        store.handle({{"type", "opencode.providers"}, {"requestId", pending}, {"all", all}, {"connected", QJsonArray{"a"}}});
        QCOMPARE(store.ids(), QStringList{"opencode:a/m"});
        // The matching answer ended the wait, so this call is not held back as the second one
        // above was.
        store.requestProviders();  // answered: a new request goes out
        QCOMPARE(sent.size(), 2);

        // A send that fails does not hold the next one back.
        ModelPickerStore offline;
        int attempts = 0;
        // The sender reports failure. If the store still marked the request as pending, the second
        // call would be held back and the count would stay at 1.
        offline.setSender([&](const QJsonObject&) { ++attempts; return false; });
        offline.requestProviders();
        offline.requestProviders();
        QCOMPARE(attempts, 2);
    }

    void justConnectedProviderBecomesTheDefaultOnce()
    {
        ModelPickerStore store;
        // The spy is attached before the first rebuild so that it can show that a rebuild without
        // the provider's connection switches nothing.
        QSignalSpy switches(&store, &ModelPickerStore::defaultModelSwitchesChanged);
        const QJsonArray all = providers(R"([
            {"id":"opencode","name":"OpenCode","models":{"free-one":{"name":"Free One","cost":{"input":0,"output":0}}}},
            {"id":"anthropic","name":"Anthropic","models":{"b":{"name":"Sonnet"},"a":{"name":"Haiku"}}}])");
        setDefaultModel("opencode:opencode/free-one");
        store.noteConnected("anthropic");
        // The mark set by noteConnected() has to survive this rebuild. Anthropic's models are not
        // listed until it is reported as connected, so there is nothing to adopt yet.
        store.rebuildEntries(all, {});  // not yet reported as connected
        QVERIFY(store.justConnected().contains("anthropic"));
        QCOMPARE(switches.count(), 0);
        // Now the list is anthropic/a (Haiku), anthropic/b (Sonnet), then the free model. The
        // current default is listed but free, so the new provider's first non-free model replaces
        // it, and the mark is cleared so that later rebuilds do not switch again.
        store.rebuildEntries(all, {"anthropic"});
        QVERIFY(!store.justConnected().contains("anthropic"));
        QCOMPARE(defaultModel(), QString("opencode:anthropic/a"));  // first non-free in sorted order
        QCOMPARE(store.defaultModelSwitches(), 1);

        // A listed non-free default stays.
        store.noteConnected("anthropic");
        // The user's own choice is the second Anthropic model. A renewed connection would
        // otherwise pull it back to "a", the first in order; the switch count staying at 1 shows
        // that no adoption took place.
        setDefaultModel("opencode:anthropic/b");
        store.rebuildEntries(all, {"anthropic"});
        QCOMPARE(defaultModel(), QString("opencode:anthropic/b"));
        QCOMPARE(store.defaultModelSwitches(), 1);
    }

    void reconcileSelection()
    {
        ModelPickerStore store;
        const QJsonArray all = providers(R"([
            {"id":"opencode","name":"OpenCode","models":{"free-one":{"name":"Free","cost":{"input":0,"output":0}}}},
            {"id":"anthropic","name":"Anthropic","models":{"a":{"name":"Haiku"}}}])");
        // Studio off or no entries: unchanged.
        QCOMPARE(ModelPicker::reconcileSelection(store, "x", true), QString("x"));
        store.rebuildEntries(all, {"anthropic"});
        // The store has entries now and "x" is not among them, so it is the Studio switch alone
        // that keeps the selection unchanged.
        QCOMPARE(ModelPicker::reconcileSelection(store, "x", false), QString("x"));

        // A listed default wins without a write.
        setDefaultModel("opencode:opencode/free-one");
        // The selection passed in is itself a listed, non-free model, yet the stored default comes
        // first, even though it is a free one.
        QCOMPARE(ModelPicker::reconcileSelection(store, "opencode:anthropic/a", true), QString("opencode:opencode/free-one"));
        // Nothing listed: the first non-free model, written as the default.
        setDefaultModel("gone");
        // The default "gone" is not in the list and the selection is empty, so neither can be
        // kept. The free model is passed over for Anthropic's.
        QCOMPARE(ModelPicker::reconcileSelection(store, "", true), QString("opencode:anthropic/a"));
        QCOMPARE(defaultModel(), QString("opencode:anthropic/a"));
        // Only free models: the first one.
        ModelPickerStore onlyFree;
        // The same JSON with no connected provider: Anthropic drops out and only opencode's
        // zero-cost model remains.
        onlyFree.rebuildEntries(all, {});
        // The call before wrote a default, so it is cleared to start this case with none.
        setDefaultModel("");
        QCOMPARE(ModelPicker::reconcileSelection(onlyFree, "", true), QString("opencode:opencode/free-one"));
        // The title has three sources: a fixed word for an empty selection, the model's name when
        // the id is listed, and otherwise the id itself, so an unlisted choice still shows
        // something.
        QCOMPARE(ModelPicker::title(onlyFree, ""), QString("Model"));
        QCOMPARE(ModelPicker::title(onlyFree, "opencode:opencode/free-one"), QString("Free"));
        QCOMPARE(ModelPicker::title(onlyFree, "raw:id"), QString("raw:id"));
    }

    void modelPickerOfTheComposer()
    {
        ModelPickerStore store;
        store.rebuildEntries(providers(R"([
            {"id":"opencode","name":"OpenCode","models":{"free-one":{"name":"Free","cost":{"input":0,"output":0}}}},
            {"id":"anthropic","name":"Anthropic","models":{"a":{"name":"Haiku"}}}])"),
                             {"anthropic"});
        WizardViewModel vm;
        WizardScreens* screens = vm.screens();
        // Replaces the real Studio check. It is set before the store because the selection is
        // expected right after the store is attached, and reconcileSelection() changes nothing
        // while Studio is off.
        screens->setStudioSwitch([] { return true; });
        screens->setStore(&store);
        // Shown with no choice: the first non-free model, kept as the default model.
        QCOMPARE(vm.selectedModel(), QString("opencode:anthropic/a"));
        QCOMPARE(defaultModel(), QString("opencode:anthropic/a"));
        QCOMPARE(screens->modelTitle(), QString("Haiku"));
        QStringList menu;
        for (const QVariant& v : screens->modelMenu()) {
            const QVariantMap e = v.toMap();
            // Folds each row to its kind and text, with a star when checked, so one comparison
            // covers order, kind and mark. Keys that a row lacks read as empty text or false,
            // which is why the divider becomes "divider:".
            menu << e["kind"].toString() + ":" + e["text"].toString() + (e["checked"].toBool() ? "*" : "");
        }
        // Models are grouped under their provider's name in sorted order. The row for connecting a
        // provider comes last, behind the divider, so it is not taken for a model.
        QCOMPARE(menu, (QStringList{"header:Anthropic", "model:Haiku*", "header:OpenCode", "model:Free", "divider:",
                                    "connect:Connect provider"}));
        // A pick from the menu changes the view model's selection and the stored default together.
        // If the default stayed behind, the next reconciliation would put the old model back.
        screens->selectModel("opencode:opencode/free-one");
        QCOMPARE(vm.selectedModel(), QString("opencode:opencode/free-one"));
        QCOMPARE(defaultModel(), QString("opencode:opencode/free-one"));
        QCOMPARE(screens->modelTitle(), QString("Free"));
    }

    // --- composer rules ----------------------------------------------------------------

    void canSubmit_data()
    {
        // The first row is the accepted baseline: a free name, no prompt, no install running and
        // no kit. The rejected rows depart from it, and pairs of rows show which condition
        // decides.
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("models");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("installing");
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << "blog" << false << false << false << "" << false << "none" << "" << true;
        QTest::newRow("no name") << "" << false << false << false << "" << false << "none" << "" << false;
        QTest::newRow("taken") << "blog" << true << false << false << "" << false << "none" << "" << false;
        // A prompt needs a model to answer it, so this is refused. The next row differs only in
        // having models and is accepted.
        QTest::newRow("prompt without models") << "blog" << false << true << false << "make a shop" << false << "none" << "" << false;
        QTest::newRow("prompt with models") << "blog" << false << true << true << "make a shop" << false << "none" << "" << true;
        // Spaces, a newline and a tab count as no prompt, so the missing models do not matter.
        QTest::newRow("blank prompt is plain") << "blog" << false << true << false << " \n\t" << false << "none" << "" << true;
        QTest::newRow("studio off ignores prompt") << "blog" << false << false << false << "make a shop" << false << "none" << "" << true;
        QTest::newRow("installing a database") << "blog" << false << false << false << "" << true << "none" << "" << false;
        QTest::newRow("custom empty") << "blog" << false << false << false << "" << false << "custom" << " \t" << false;
        QTest::newRow("custom valid") << "blog" << false << false << false << "" << false << "custom" << "acme/kit" << true;
        // The text has a slash like a package name, but the characters after it make it invalid.
        // The refusal comes from the view model's error, which canSubmit() is handed below.
        QTest::newRow("custom shell text") << "blog" << false << false << false << "" << false << "custom" << "a/b;rm -rf ~" << false;
    }

    void canSubmit()
    {
        QFETCH(QString, siteName);
        QFETCH(bool, taken);
        QFETCH(bool, studio);
        QFETCH(bool, models);
        QFETCH(QString, prompt);
        QFETCH(bool, installing);
        QFETCH(QString, kit);
        QFETCH(QString, custom);
        QFETCH(bool, expected);
        WizardScreens::ComposerInput in;
        in.siteName = siteName;
        in.nameTaken = taken;
        in.studio = studio;
        in.modelsAvailable = models;
        in.prompt = prompt;
        in.databaseInstalling = installing;
        in.starterKit = kit;
        in.customStarterKit = custom;
        // canSubmit() gets the kit's error as an input, so the test takes it from a real view
        // model. The view model is given the trimmed text while the input keeps the raw text: "
        // \t" arrives there as an empty custom kit.
        if (kit == "custom") {
            WizardViewModel vm;
            vm.setSelectedStarterKit("custom");
            vm.setCustomStarterKit(custom.trimmed());
            in.customStarterKitError = vm.customStarterKitError();
        }
        QCOMPARE(WizardScreens::canSubmit(in), expected);
    }

    void composerTexts()
    {
        // An empty name is an error of its own, a free name gives an empty text, and a name
        // already in use is quoted in the message.
        QCOMPARE(WizardScreens::nameError("", false), QString("Name your app first"));
        QCOMPARE(WizardScreens::nameError("blog", false), QString());
        QCOMPARE(WizardScreens::nameError("blog", true), QString::fromUtf8("A site named “blog” already exists"));
        QCOMPARE(WizardScreens::starterKitLabel("custom", ""), QString("Custom"));
        // The custom text is shown exactly as typed, with its capitals and trailing space. A kit
        // id that is not known falls back to the text for no kit.
        QCOMPARE(WizardScreens::starterKitLabel("custom", "Acme/Kit "), QString("Acme/Kit "));
        QCOMPARE(WizardScreens::starterKitLabel("livewire", ""), QString("Livewire"));
        QCOMPARE(WizardScreens::starterKitLabel("other", ""), QString("No Starter Kit"));
        QCOMPARE(WizardScreens::availability("hello-world", false, "test"), QString("Will be available at hello-world.test"));
        QCOMPARE(WizardScreens::availability("blog", true, "dev"), QString("blog.dev is already taken"));
        // Without a name there is no address to show, so the text is empty and does not become
        // ".test".
        QCOMPARE(WizardScreens::availability("", false, "test"), QString());
    }

    void screenChoice_data()
    {
        // Each row checks two functions on the same flags: screen() picks the outer screen,
        // linkScreen() the stage inside the link flow. The second does not receive the link flag,
        // so it has an answer for rows outside the flow too.
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("linkScreen");
        QTest::newRow("idle") << false << false << false << false << "composer" << "form";
        QTest::newRow("building") << false << true << false << false << "status" << "linking";
        // An error keeps the status screen up after the work has stopped. Going back to the
        // composer would hide the failure.
        QTest::newRow("failed") << false << false << false << true << "status" << "failed";
        QTest::newRow("done") << false << false << true << false << "status" << "done";
        QTest::newRow("link form") << true << false << false << false << "link" << "form";
        // Error output while the work still runs is not a failure yet. The stage is neither
        // "linking", which needs busy without an error, nor "failed", which needs the work to be
        // over.
        QTest::newRow("linking with error output") << true << true << false << true << "link" << "";
        // Finished and error are both set here, and the error wins: the stage is "failed", not
        // "done".
        QTest::newRow("link failed after the end") << true << false << true << true << "link" << "failed";
    }

    void screenChoice()
    {
        QFETCH(bool, link);
        QFETCH(bool, busy);
        QFETCH(bool, finished);
        QFETCH(bool, error);
        QFETCH(QString, screen);
        QFETCH(QString, linkScreen);
        QCOMPARE(WizardScreens::screen(link, busy, finished, error), screen);
        QCOMPARE(WizardScreens::linkScreen(busy, finished, error), linkScreen);
    }

    void statusTexts()
    {
        // The site name is used when there is one, otherwise the typed name is turned into a slug.
        // "!!!" leaves no usable characters, so the general wording stands in for it.
        QCOMPARE(WizardScreens::appName("", "!!!"), QString("your app"));
        QCOMPARE(WizardScreens::appName("", "My Blog"), QString("my-blog"));
        QCOMPARE(WizardScreens::appName("shop", "My Blog"), QString("shop"));
        QCOMPARE(WizardScreens::statusTitle("building", "blog"), QString("Building blog"));
        QCOMPARE(WizardScreens::statusTitle("done", "blog"), QString("blog is ready"));
        QCOMPARE(WizardScreens::statusTitle("failed", "blog"), QString("Couldn't create the app"));
        // While building, the current step is passed through as the subtitle. Once done, the last
        // flag here decides whether the text speaks of the app or of the agent still at work.
        QCOMPARE(WizardScreens::statusSubtitle("building", "Preparing the database…", false), QString("Preparing the database…"));
        QCOMPARE(WizardScreens::statusSubtitle("done", "", false), QString("Your new Torvane app is ready."));
        QCOMPARE(WizardScreens::statusSubtitle("done", "", true),
                 QString::fromUtf8("Your agent is building in the background — open the studio to watch."));
        QCOMPARE(WizardScreens::statusSubtitle("failed", "", false),
                 QString("Something went wrong while running the installer."));
        // A known cause replaces the general sentence. This is the place for the texts that
        // failureCause() produces.
        QCOMPARE(WizardScreens::statusSubtitle("failed", "", false, false, "The package host x cannot be reached."),
                 QString("The package host x cannot be reached."));
        QCOMPARE(WizardScreens::statusState(true, false), QString("done"));
        // Cancelled takes precedence although the second flag is set as well.
        QCOMPARE(WizardScreens::statusState(false, true, true), QString("cancelled"));
    }

    // The dashboard's card holds what the wizard shows: the build status grows by the output
    // panel while the output is open; the other screens keep their height.
    void cardHeights_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("outputShown");
        QTest::addColumn<int>("height");
        QTest::newRow("composer") << "composer" << false << 236;
        QTest::newRow("status") << "status" << false << 380;
        // The open output panel adds 228 to the plain status height: 380 + 228 = 608.
        QTest::newRow("status with its output") << "status" << true << 608;
        QTest::newRow("link flow") << "link" << false << 380;
        // The output flag can still be true after leaving the status screen, so the height must
        // depend on the screen as well and stay at 380 here.
        QTest::newRow("output flag left from a status") << "link" << true << 380;
    }

    void cardHeights()
    {
        QFETCH(QString, screen);
        QFETCH(bool, outputShown);
        QFETCH(int, height);
        QCOMPARE(WizardScreens::cardHeightFor(screen, outputShown), height);
    }

    // Offline, the installers say the host they could not reach in their own words; the
    // failure's message says it.
    void failureCauses_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("cause");
        // Shared by the first two rows: the same unreachable host must give the same sentence
        // whichever wording the download error uses.
        const QString packagist = "The package host repo.packagist.org cannot be reached: check the network connection, then try again.";
        QTest::newRow("composer, curl") << "Creating a \"torvane/torvane\" project at \"./blog\"\n\n"
                                           "In CurlDownloader.php line 390:\n\n"
                                           "  curl error 6 while downloading https://repo.packagist.org/packages.json: Could not resolve host: repo.packagist.org\n"
                                        << packagist;
        QTest::newRow("composer, streams")
            << "The \"https://repo.packagist.org/packages.json\" file could not be downloaded: php_network_getaddresses: "
               "getaddrinfo for repo.packagist.org failed: Temporary failure in name resolution"
            << packagist;
        // npm reports a code and names the host after it, so the host has to be found in yet
        // another phrasing.
        QTest::newRow("npm") << "npm ERR! code EAI_AGAIN\nnpm ERR! request to https://registry.npmjs.org/vite failed, reason: "
                                "getaddrinfo EAI_AGAIN registry.npmjs.org"
                             << "The package host registry.npmjs.org cannot be reached: check the network connection, then try again.";
        // The network failure is recognized but the output names no host, so the sentence is built
        // without one.
        QTest::newRow("no host named") << "fatal: unable to access: Network is unreachable"
                                       << "The package host cannot be reached: check the network connection, then try again.";
        // "could not be resolved" looks like a name lookup failure but is about package versions.
        // The empty result means that no network cause was found.
        QTest::newRow("another failure") << "Your requirements could not be resolved to an installable set of packages."
                                         << QString();
    }
    void failureCauses()
    {
        QFETCH(QString, output);
        QFETCH(QString, cause);
        QCOMPARE(WizardScreens::failureCause(output), cause);
    }

    void linkForm()
    {
        WizardViewModel vm;
        WizardScreens screens;
        // These screens are made on their own and must be tied to the view model before the hint
        // or canGoNext() can reflect its name and folder.
        screens.setWizard(&vm);
        vm.setName("My Shop");
        QCOMPARE(vm.name(), QString("My Shop"));
        QCOMPARE(screens.linkHint(), QString("The project will be available as my-shop.test"));
        QVERIFY(!screens.canGoNext());  // no folder yet
        // The name was already usable, so the folder is the last thing missing. canGoNext() needs
        // both.
        vm.setLinkedPathText(test::testRoot());
        QVERIFY(screens.canGoNext());
        // The folder is still set, but this name leaves an empty slug. Without a slug there is no
        // address for the hint and no way to go on.
        vm.setName("!!!");
        QCOMPARE(screens.linkHint(), QString());
        QVERIFY(!screens.canGoNext());

        const QString folder = test::testRoot() + "/suggest";
        test::mustWriteFile(folder + "/composer.json", R"({"require": {"php": "^8.1|^8.2"}})");
        // A single "|" separates alternatives, and the lower of the two, 8.1, is suggested.
        QCOMPARE(suggestedLinkPhpVersion(folder), QString("8.1"));
        test::mustWriteFile(folder + "/composer.json", R"({"require": {"php": ">=8.1 <8.4"}})");
        // In a range the lower bound is suggested, and 8.4 is only the excluded upper limit. The
        // file was rewritten in the same folder.
        QCOMPARE(suggestedLinkPhpVersion(folder), QString("8.1"));
    }

    void promptKeys()
    {
        // The history is stored before the view model is made, so it is there from the start. Its
        // first element, "B", is the one that the first Up brings back.
        UserDefaults::setValue("zenk.newApp.promptHistory", QStringList{"B", "A"});
        WizardViewModel vm;
        WizardScreens screens;
        screens.setWizard(&vm);
        // False means that the key was not used and keeps its normal effect in the text field.
        // With Shift held, Up does not touch the history.
        QVERIFY(!screens.handlePromptKey(Qt::Key_Up, Qt::ShiftModifier));
        QVERIFY(screens.handlePromptKey(Qt::Key_Up, Qt::NoModifier));
        // The recalled prompt is only a preview, shown as the placeholder with a hint, and does
        // not become the prompt until it is accepted.
        QCOMPARE(screens.promptPlaceholder(), QString("B"));
        QCOMPARE(screens.promptHint(), QString("Tab to use"));
        QVERIFY(screens.handlePromptKey(Qt::Key_Escape, Qt::NoModifier));
        QCOMPARE(vm.promptPreview(), std::nullopt);
        // The first Escape used up the preview, so this one has nothing to dismiss. Tab in the
        // next line is refused for the same reason.
        QVERIFY(!screens.handlePromptKey(Qt::Key_Escape, Qt::NoModifier));
        QVERIFY(!screens.handlePromptKey(Qt::Key_Tab, Qt::NoModifier));
        // Dismissing the preview also starts the walk through the history again: this Up gives "B"
        // once more, not "A", and Tab then makes it the actual prompt.
        QVERIFY(screens.handlePromptKey(Qt::Key_Up, Qt::NoModifier));
        QVERIFY(screens.handlePromptKey(Qt::Key_Tab, Qt::NoModifier));
        QCOMPARE(vm.prompt(), QString("B"));
    }
};

// Supplies main() with the Qt application object and runs the class. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WizardMenusTest)
#include "tst_wizard_menus.moc"

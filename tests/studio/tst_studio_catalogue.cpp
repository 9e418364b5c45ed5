// The model and provider catalogue: one outstanding provider request shared by its
// askers, its time-out and stale answers, the reduction to connected providers, the
// free-model filter of the "models" and "opencode.providers" messages, and the cache.
#include "StudioTestKit.h"

#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QDateTime>
#include <QFileInfo>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    bool freeModels = true;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.enabled = [] { return true; };
        env.freeModels = [this] { return freeModels; };
        for (const char* site : {"shop", "blog", "cafe"}) QDir().mkpath(folder + "/" + site);
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
    }
    std::shared_ptr<RecordingBrowser> attach(const QString& site)
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        return browser;
    }
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
    }
    QString lastRequestId() const { return link.ofType("opencode.providers.list").last().value("requestId").toString(); }
};

QJsonObject model(const QString& name, const QJsonValue& input, const QJsonValue& output)
{
    QJsonObject cost;
    if (!input.isUndefined()) cost.insert("input", input);
    if (!output.isUndefined()) cost.insert("output", output);
    return {{"name", name}, {"cost", cost}};
}

// opencode's own models: two costless, one whose key says free, one paid with only an
// input price of 0; an unconnected and a connected provider beside it.
QJsonObject catalogue(const std::optional<QString>& requestId = std::nullopt)
{
    QJsonObject models{{"zero", model("Zero", 0, 0)},
                       {"bool-zero", model("Flags", false, false)},
                       {"Big-FREE", model("Big", 3, 5)},
                       {"named", model("Something Free", 1, 1)},
                       {"half", model("Half", 0, QJsonValue::Undefined)},
                       {"paid", model("Paid", 1, 2)}};
    QJsonObject message{{"type", "opencode.providers"},
                        {"connected", QJsonArray{"anthropic", 7}},
                        {"all", QJsonArray{QJsonObject{{"id", "opencode"}, {"models", models}},
                                           QJsonObject{{"id", "anthropic"}, {"models", QJsonObject{}}},
                                           QJsonObject{{"id", "openai"}, {"models", QJsonObject{}}},
                                           QJsonObject{{"models", QJsonObject{}}}}},
                        {"extra", "kept"}};
    if (requestId) message.insert("requestId", *requestId);
    return message;
}

QStringList providerIds(const QJsonObject& message)
{
    QStringList ids;
    for (const QJsonValue& p : message.value("all").toArray()) ids.append(p.toObject().value("id").toString());
    return ids;
}

QStringList opencodeModelKeys(const QJsonObject& message)
{
    for (const QJsonValue& p : message.value("all").toArray())
        if (p.toObject().value("id").toString() == QLatin1String("opencode")) {
            QStringList keys = p.toObject().value("models").toObject().keys();
            keys.sort();
            return keys;
        }
    return {};
}

} // namespace

class StudioCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void askersShareOneRequest();
    void unsolicitedAnswerGoesToEverySession();
    void freeModelsFound();
    void freeModelsHidden();
    void modelsFilter_data();
    void modelsFilter();
    void nonObjectProvidersPassUnreduced();
    void timeoutTellsTheAskers();
    void failedSendKeepsTheWaiters();
    void cacheIsFreshForAWhile();
    void invalidation();
    void settingChangeRebroadcasts();
    void defaultModelSetting();
};

void StudioCatalogueTest::askersShareOneRequest()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    auto blog = rig.attach("blog.test");
    auto cafe = rig.attach("cafe.test");
    rig.page(shop, {{"type", "opencode.providers.list"}});
    rig.page(blog, {{"type", "opencode.providers.list"}});
    rig.page(shop, {{"type", "opencode.providers.list"}});
    const auto requests = rig.link.ofType("opencode.providers.list");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().value("connectedOnly").toBool(), true);
    QVERIFY(!QUuid::fromString(requests.first().value("requestId").toString()).isNull());
    QCOMPARE(rig.orchestrator->providerWaiterCount(), 2);

    // An older request's answer is ignored whole.
    rig.orchestrator->routeSidecarMessage(catalogue(QStringLiteral("old-id")));
    QVERIFY(shop->ofType("opencode.providers").isEmpty());
    QVERIFY(!rig.orchestrator->cachedOpenCodeProviders());

    rig.orchestrator->routeSidecarMessage(catalogue(rig.lastRequestId()));
    QCOMPARE(shop->ofType("opencode.providers").size(), 1);
    QCOMPARE(blog->ofType("opencode.providers").size(), 1);
    QVERIFY(cafe->ofType("opencode.providers").isEmpty());
    QCOMPARE(rig.orchestrator->providerWaiterCount(), 0);
    QVERIFY(!rig.orchestrator->pendingProviderRequestId());
}

void StudioCatalogueTest::unsolicitedAnswerGoesToEverySession()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    auto blog = rig.attach("blog.test");
    rig.orchestrator->routeSidecarMessage(catalogue());
    QCOMPARE(shop->ofType("opencode.providers").size(), 1);
    QCOMPARE(blog->ofType("opencode.providers").size(), 1);
    QVERIFY(rig.orchestrator->cachedOpenCodeProviders());
}

void StudioCatalogueTest::freeModelsFound()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    rig.orchestrator->routeSidecarMessage(catalogue());
    QStringList free = rig.orchestrator->freeOpenCodeModelIds().values();
    free.sort();
    QCOMPARE(free, QStringList({"opencode:opencode/Big-FREE", "opencode:opencode/bool-zero", "opencode:opencode/named",
                                "opencode:opencode/zero"}));
    // Offered (the default): nothing is filtered, but only connected providers and
    // opencode remain; the message's other keys pass.
    const QJsonObject sent = shop->ofType("opencode.providers").last();
    QCOMPARE(providerIds(sent), QStringList({"opencode", "anthropic"}));
    QCOMPARE(opencodeModelKeys(sent).size(), 6);
    QCOMPARE(sent.value("extra").toString(), QString("kept"));

    // A later answer replaces the set whole, also by an empty one.
    QJsonObject paidOnly = catalogue();
    paidOnly.insert("all", QJsonArray{QJsonObject{{"id", "opencode"}, {"models", QJsonObject{{"paid", model("Paid", 1, 2)}}}}});
    rig.orchestrator->routeSidecarMessage(paidOnly);
    QVERIFY(rig.orchestrator->freeOpenCodeModelIds().isEmpty());
}

void StudioCatalogueTest::freeModelsHidden()
{
    Rig rig;
    rig.freeModels = false;
    auto shop = rig.attach("shop.test");
    rig.orchestrator->routeSidecarMessage(catalogue());
    const QJsonObject sent = shop->ofType("opencode.providers").last();
    QCOMPARE(opencodeModelKeys(sent), QStringList({"half", "paid"}));
    QCOMPARE(providerIds(sent), QStringList({"opencode", "anthropic"}));
    // The cache keeps them: turning the setting on again shows them.
    QCOMPARE(opencodeModelKeys(*rig.orchestrator->cachedOpenCodeProviders()).size(), 6);
}

void StudioCatalogueTest::modelsFilter_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QJsonArray>("models");
    QTest::addColumn<QJsonArray>("shown");
    const QJsonArray all{"claude:sonnet", "opencode:opencode/zero", "opencode:opencode/half", "opencode:opencode/Other-FREE",
                         "elsewhere/free", 42};
    QTest::newRow("offered") << true << all << all;
    QTest::newRow("hidden") << false << all
                            << QJsonArray{"claude:sonnet", "opencode:opencode/half", "elsewhere/free", 42};
    QTest::newRow("not a list") << false << QJsonArray() << QJsonArray();
}

void StudioCatalogueTest::modelsFilter()
{
    QFETCH(bool, offered);
    QFETCH(QJsonArray, models);
    QFETCH(QJsonArray, shown);
    Rig rig;
    rig.freeModels = offered;
    rig.orchestrator->routeSidecarMessage(catalogue());   // knows "zero" as free
    const QJsonObject message = rig.orchestrator->modelsMessage(
        {{"type", "models.result"}, {"models", models}, {"modelCapabilities", QJsonArray{QJsonObject{{"id", "x"}}}}});
    QCOMPARE(message.value("type").toString(), QString("models"));
    QCOMPARE(message.value("models").toArray(), shown);
    QCOMPARE(message.value("capabilities").toArray().size(), 1);
    QVERIFY(!rig.orchestrator->modelsMessage({{"models", models}}).contains("capabilities"));
    // The agents the engine looked for go along, for the pages to say why a list is empty.
    const QJsonArray agents{QJsonObject{{"id", "claude"}, {"installed", false}}};
    QCOMPARE(rig.orchestrator->modelsMessage({{"models", models}, {"agents", agents}}).value("agents").toArray(), agents);
    QVERIFY(!rig.orchestrator->modelsMessage({{"models", models}}).contains("agents"));
}

void StudioCatalogueTest::nonObjectProvidersPassUnreduced()
{
    Rig rig;
    rig.freeModels = false;
    auto shop = rig.attach("shop.test");
    QJsonObject message = catalogue();
    QJsonArray all = message.value("all").toArray();
    all.append(QJsonValue("not a provider"));
    message.insert("all", all);
    rig.orchestrator->routeSidecarMessage(message);
    QCOMPARE(shop->ofType("opencode.providers").last().value("all").toArray(), all);
}

void StudioCatalogueTest::timeoutTellsTheAskers()
{
    Rig rig;
    rig.orchestrator->setProviderTimings(30000, 100);
    auto shop = rig.attach("shop.test");
    rig.page(shop, {{"type", "opencode.providers.list"}});
    const QString id = rig.lastRequestId();
    QTRY_COMPARE(shop->ofType("opencode.error").size(), 1);
    const QJsonObject error = shop->ofType("opencode.error").first();
    QCOMPARE(error, QJsonObject({{"type", "opencode.error"},
                                 {"action", "opencode.providers.list"},
                                 {"requestId", id},
                                 {"error", "OpenCode provider discovery timed out. Please retry."}}));
    // The late answer is ignored and the cache stays empty.
    rig.orchestrator->routeSidecarMessage(catalogue(id));
    QVERIFY(shop->ofType("opencode.providers").isEmpty());
    QVERIFY(!rig.orchestrator->cachedOpenCodeProviders());

    // An error answer of the sidecar is relayed as received, once, to the askers.
    rig.page(shop, {{"type", "opencode.providers.list"}});
    const QJsonObject failed{{"type", "opencode.error"}, {"action", "opencode.providers.list"},
                             {"requestId", rig.lastRequestId()}, {"error", "engine down"}, {"code", 3}};
    rig.orchestrator->routeSidecarMessage(failed);
    rig.orchestrator->routeSidecarMessage(failed);
    QCOMPARE(shop->ofType("opencode.error").size(), 2);
    QCOMPARE(shop->ofType("opencode.error").last(), failed);
}

void StudioCatalogueTest::failedSendKeepsTheWaiters()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    rig.link.open = false;
    const int connects = rig.link.connectRequests;
    rig.page(shop, {{"type", "opencode.providers.list"}});
    QVERIFY(!rig.orchestrator->pendingProviderRequestId());
    QCOMPARE(rig.orchestrator->providerWaiterCount(), 1);
    QVERIFY(rig.link.connectRequests > connects);

    // The connection opens: the request goes out again and its answer serves the page.
    rig.link.open = true;
    rig.link.sent.clear();
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::open, {}});
    QCOMPARE(rig.link.ofType("opencode.providers.list").size(), 1);
    rig.orchestrator->routeSidecarMessage(catalogue(rig.lastRequestId()));
    QCOMPARE(shop->ofType("opencode.providers").size(), 1);

    // A drop forgets the pending request: the next ask sends a fresh one at once.
    rig.page(shop, {{"type", "models.refresh"}});   // forced: drops the cache
    rig.page(shop, {{"type", "opencode.providers.list"}});
    const QString pending = rig.lastRequestId();
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
    QVERIFY(!rig.orchestrator->pendingProviderRequestId());
    rig.orchestrator->requestProviderList();
    QVERIFY(rig.lastRequestId() != pending);
}

void StudioCatalogueTest::cacheIsFreshForAWhile()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    rig.orchestrator->routeSidecarMessage(catalogue());
    shop->clear();
    rig.page(shop, {{"type", "opencode.providers.list"}});
    QCOMPARE(shop->ofType("opencode.providers").size(), 1);
    QVERIFY(rig.link.ofType("opencode.providers.list").isEmpty());

    rig.orchestrator->setProviderTimings(0, 75000);
    rig.page(shop, {{"type", "opencode.providers.list"}});
    QCOMPARE(rig.link.ofType("opencode.providers.list").size(), 1);
    QCOMPARE(shop->ofType("opencode.providers").size(), 1);
}

void StudioCatalogueTest::invalidation()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    rig.page(shop, {{"type", "opencode.providers.list"}});
    const QString first = rig.lastRequestId();
    // The account changed (here, or through another client of the sidecar): the cache
    // and the pending request go, the waiter is asked for again, the models the pages
    // pick from are asked for again, and the pages hear of the change.
    const qsizetype modelRequests = rig.link.ofType("models.list").size();
    rig.orchestrator->routeSidecarMessage(QJsonObject{{"type", "opencode.auth.updated"}, {"providerId", "openai"}});
    QCOMPARE(shop->ofType("opencode.auth.updated").size(), 1);
    QCOMPARE(rig.link.ofType("opencode.providers.list").size(), 2);
    QCOMPARE(rig.link.ofType("models.list").size(), modelRequests + 1);
    QVERIFY(rig.lastRequestId() != first);
    rig.orchestrator->routeSidecarMessage(catalogue(first));
    QVERIFY(shop->ofType("opencode.providers").isEmpty());
    rig.orchestrator->routeSidecarMessage(catalogue(rig.lastRequestId()));
    QCOMPARE(shop->ofType("opencode.providers").size(), 1);
}

void StudioCatalogueTest::settingChangeRebroadcasts()
{
    Rig rig;
    auto shop = rig.attach("shop.test");
    auto blog = rig.attach("blog.test");
    rig.orchestrator->routeSidecarMessage(
        QJsonObject{{"type", "models.result"}, {"models", QJsonArray{"opencode:opencode/zero", "claude:opus"}}});
    rig.orchestrator->routeSidecarMessage(catalogue());
    shop->clear();
    blog->clear();
    rig.freeModels = false;
    rig.orchestrator->broadcastModels();
    QCoreApplication::processEvents();
    for (const auto& page : {shop, blog}) {
        QCOMPARE(page->types(false), QStringList({"models", "opencode.providers"}));
        QCOMPARE(page->ofType("models").first().value("models").toArray(), QJsonArray{"claude:opus"});
        QCOMPARE(opencodeModelKeys(page->ofType("opencode.providers").first()), QStringList({"half", "paid"}));
    }
}

void StudioCatalogueTest::defaultModelSetting()
{
    // The test runner gives every test its own HOME and XDG folders.
    Rig rig;
    auto shop = rig.attach("shop.test");
    const QString file = Paths::configRootPath() + "zenk.json";
    struct Step {
        const char* model;
        bool written;
    };
    // Written when it differs (an empty model included), left alone when equal.
    const Step steps[] = {{"claude:opus", true}, {"claude:opus", false}, {"", true}, {"", false}};
    for (const Step& step : steps) {
        if (QFileInfo::exists(file)) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::fromSecsSinceEpoch(1000), QFileDevice::FileModificationTime));
        }
        rig.page(shop, {{"type", "settings.model.set"}, {"model", step.model}});
        QCOMPARE(ZenkConfig::load().aiAssistant.defaultModel, QString(step.model));
        QVERIFY2((QFileInfo(file).lastModified() != QDateTime::fromSecsSinceEpoch(1000)) == step.written, step.model);
    }
    QVERIFY(shop->ofType("host.unsupported").isEmpty());
}

QTEST_GUILESS_MAIN(StudioCatalogueTest)
#include "tst_studio_catalogue.moc"

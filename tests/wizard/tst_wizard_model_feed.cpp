// The wizard's model picker fed by the application's studio: the real orchestrator on its
// own thread with its own sidecar client, a scripted sidecar on a loopback port, and the
// shell's wiring between them. The picker's requests reach the sidecar, its provider lists
// and provider changes reach the picker, and the orchestrator still hears everything.

#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "desktop/StudioOrchestrator.h"
#include "services/ZenkDevtools.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "shell/WizardWiring.h"
#include "studio/DevtoolsOrchestrator.h"
#include "tests/studio/FakeSidecar.h"
#include "wizard/ModelPickerStore.h"

#include <QJsonArray>
#include <QTest>

using namespace zenk;

namespace {

QJsonObject provider(const QString& id, const QString& name, const QStringList& models)
{
    QJsonObject list;
    for (const QString& model : models)
        list.insert(model, QJsonObject{{"name", model.toUpper()}});
    return {{"id", id}, {"name", name}, {"models", list}};
}

} // namespace

class WizardModelFeedTest : public QObject {
    Q_OBJECT

private slots:
    void thePickerFollowsTheSidecarsProviders()
    {
        const auto token = ZenkDevtools::ensureToken(ZenkDevtools::dataFolder());
        QVERIFY2(token, token ? "" : qPrintable(token.error()));
        test::FakeSidecar sidecar(*token);
        sidecar.installDefaultReplies();
        QStringList connected{"anthropic"};
        sidecar.setReply("opencode.providers.list", [&connected](const QJsonObject& request) {
            QJsonArray ids;
            for (const QString& id : connected)
                ids.append(id);
            return QList<QJsonObject>{{{"type", "opencode.providers"},
                                       {"requestId", request.value("requestId")},
                                       {"connected", ids},
                                       {"all", QJsonArray{provider("anthropic", "Anthropic", {"sonnet", "opus"}),
                                                          provider("openai", "OpenAI", {"gpt"})}}}};
        });
        QVERIFY(sidecar.listen());

        ModelPickerStore store;
        DevtoolsOrchestrator::Environment environment;
        environment.parkedFolders = [] { return QStringList(); };
        environment.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        environment.enabled = [] { return true; };
        // The orchestrator's own client, reaching the sidecar where the application says it is.
        UserDefaults::setValue("devtools_port", sidecar.port());
        auto studio = std::make_shared<DevtoolsOrchestrator>(environment);
        studio->startThread();
        connectModelPicker(studio, store);

        // The first request opens the connection; the open connection asks again and is answered.
        store.requestProviders();
        QTRY_COMPARE_WITH_TIMEOUT(store.ids(), (QStringList{"opencode:anthropic/opus", "opencode:anthropic/sonnet"}), 15000);
        QVERIFY(!sidecar.receivedOfType("opencode.providers.list").isEmpty());
        // The orchestrator kept its own handling of the connection.
        QTRY_VERIFY(!sidecar.receivedOfType("server.info").isEmpty());
        QTRY_VERIFY(!sidecar.receivedOfType("models.list").isEmpty());

        // A provider connected elsewhere: the sidecar says so, the picker asks again, lists
        // its models and makes its first model the default.
        connected << "openai";
        const int asked = int(sidecar.receivedOfType("opencode.providers.list").size());
        sidecar.push({{"type", "opencode.auth.updated"}, {"providerId", "openai"}});
        QTRY_VERIFY_WITH_TIMEOUT(store.ids().contains("opencode:openai/gpt"), 15000);
        QVERIFY(sidecar.receivedOfType("opencode.providers.list").size() > asked);
        QCOMPARE(ZenkConfig::load().aiAssistant.defaultModel, QString("opencode:openai/gpt"));

        studio->stopThread();
    }

    // The site inspector's prompt box and workspace button reach whatever orchestrator
    // the application runs, and may send only once the picker knows a model.
    void theInspectorsStudioActionsReachTheOrchestrator()
    {
        auto recording = std::make_shared<RecordingStudioOrchestrator>();
        StudioOrchestrator::setShared(recording);
        ModelPickerStore store;
        installInspectorStudio(store);
        const auto studio = InspectorServices::shared().studio;
        QVERIFY(!studio->modelsKnown());
        store.rebuildEntries(QJsonArray{provider("anthropic", "Anthropic", {"sonnet"})}, {"anthropic"});
        QVERIFY(studio->modelsKnown());

        // The stand-in reaches no studio and says so; the calls arrive as they were made.
        QVERIFY(!studio->createWorkspaceWithPrompt("shop.test", QJsonObject{{"text", "Go"}}, true, QString("clone")));
        QVERIFY(!studio->startAgentPrompt("shop.test", "Hi", QString("claude"), std::nullopt, "https://shop.test"));
        QVERIFY(!studio->startAgentPrompt("blog.test", "Hey", std::nullopt, QString("m1"), QString()));
        QCOMPARE(recording->calls(), QStringList({"createWorkspace:shop.test:open:clone:2 characters",
                                                  "startAgentPrompt:shop.test:claude::https://shop.test:2 characters",
                                                  "startAgentPrompt:blog.test::m1::3 characters"}));
    }
};

QTEST_GUILESS_MAIN(WizardModelFeedTest)
#include "tst_wizard_model_feed.moc"

/*
 * Ties the wizard and the site inspector to the studio by installing callbacks, so neither side
 * calls the other directly. Requests from the model picker are posted to the orchestrator's
 * thread, and answers return as queued calls on the store. The inspector's prompts and new
 * workspaces go straight to the shared StudioOrchestrator. The store is held by plain pointer or
 * reference in both routes, so it must outlive the callbacks and the installed studio.
 */
#include "shell/WizardWiring.h"

#include "desktop/StudioOrchestrator.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "services/DevtoolsClient.h"
#include "studio/DevtoolsOrchestrator.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/PromptDictation.h"
#include "wizard/WizardViewModel.h"
#ifdef ZENK_HAS_DICTATION
#include "dictation/DictationService.h"
#endif

#include <QJsonObject>
#include <QMetaObject>

namespace zenk {

#ifdef ZENK_HAS_DICTATION
namespace {

// The device's dictation behind the wizard's port: the stored language and input.
class DeviceDictation : public DictationPort {
public:
    DeviceDictation()
    {
        // The service is a member and also the context of both connections, so they end with it.
        // The callbacks are looked up at each signal, so they may be set after construction.
        QObject::connect(&m_service, &DictationService::stateChanged, &m_service, [this] {
            if (onStateChanged)
                onStateChanged();
        });
        QObject::connect(&m_service, &DictationService::transcriptChanged, &m_service, [this] {
            if (onTranscriptChanged)
                onTranscriptChanged();
        });
    }
    State state() const override
    {
        switch (m_service.state()) {
        case DictationService::State::preparing:
            return State::preparing;
        case DictationService::State::recording:
            return State::recording;
        case DictationService::State::error:
            return State::error;
        case DictationService::State::idle:
            break;
        }
        return State::idle;
    }
    QString errorMessage() const override { return m_service.errorMessage(); }
    QString transcript() const override { return m_service.transcript(); }
    void start() override
    {
        // With no stored input device, the service is given an empty id.
        m_service.start(DictationService::preferredLocale(), DictationService::storedInputDeviceId().value_or(QString()));
    }
    void stop() override { m_service.stop(); }

private:
    DictationService m_service;
};

} // namespace
#endif

void offerDictation(WizardViewModel& wizard)
{
#ifdef ZENK_HAS_DICTATION
    // Availability is checked once, here; the dictation object itself is made only when the
    // factory is called.
    if (DictationService::isAvailable())
        wizard.dictation()->setFactory([] { return std::make_unique<DeviceDictation>(); });
#else
    (void)wizard;
#endif
}

void connectModelPicker(const std::shared_ptr<DevtoolsOrchestrator>& studio, ModelPickerStore& store)
{
    DevtoolsOrchestrator* orchestrator = studio.get();
    ModelPickerStore* target = &store;
    // Handed over to the orchestrator's thread, where its link lives. A request sent
    // before the socket is open is lost there; the open connection then asks again.
    std::weak_ptr<DevtoolsOrchestrator> weak = studio;
    // True means the request was queued, not that it was sent; false means the orchestrator is
    // gone. The weak pointer keeps the store from prolonging the orchestrator's life.
    store.setSender([weak](const QJsonObject& message) {
        const auto owner = weak.lock();
        if (!owner)
            return false;
        DevtoolsOrchestrator* o = owner.get();
        o->post([o, message] {
            o->link().connectToSidecar();
            o->link().send(message);
        });
        return true;
    });
    // The client's callbacks are the orchestrator's; they are extended on its thread,
    // before any further frame arrives there.
    orchestrator->post([orchestrator, target] {
        DevtoolsClient* client = orchestrator->client();
        // Without a client nothing is hooked up, and this function does not try again later.
        if (!client)
            return;
        const auto toStore = [target](auto job) { QMetaObject::invokeMethod(target, std::move(job), Qt::QueuedConnection); };
        // The capture copies the earlier handler before the assignment replaces it, and that
        // handler runs first. Connecting the same client twice would therefore stack two handlers
        // and deliver each picker message twice.
        client->onMessage = [next = client->onMessage, toStore, target](const QJsonValue& value) {
            if (next)
                next(value);
            // A value that is not an object becomes an empty one, whose type is empty text, so it
            // is not passed on.
            const QJsonObject message = value.toObject();
            if (message.value(QStringLiteral("type")).toString().startsWith(QLatin1String("opencode.")))
                toStore([target, message] { target->handle(message); });
        };
        client->onStatusChange = [next = client->onStatusChange, toStore, target](const DevtoolsClient::Status& status) {
            if (next)
                next(status);
            if (status.state == DevtoolsClient::State::open)
                toStore([target] { target->connectionOpened(); });
        };
        // A connection that opened before the handler above was installed sends no further change
        // to open, so the store is told here.
        if (client->status().state == DevtoolsClient::State::open)
            toStore([target] { target->connectionOpened(); });
    });
}

namespace {

// Overrides just what the studio can answer; the rest stays as the base class has it.
class OrchestratorInspectorStudio : public UnavailableInspectorStudio {
public:
    explicit OrchestratorInspectorStudio(ModelPickerStore& store) : m_store(store) {}
    bool modelsKnown() override { return !m_store.entries().isEmpty(); }
    bool startAgentPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const QString& url) override
    {
        // An empty address is passed as no address at all.
        return StudioOrchestrator::shared().startAgentPrompt(site, prompt, agent, model,
                                                             url.isEmpty() ? std::nullopt : std::optional<QString>(url));
    }
    bool createWorkspaceWithPrompt(const QString& site, const QJsonObject& payload, bool openStudio,
                                   const std::optional<QString>& databaseMode) override
    {
        return StudioOrchestrator::shared().createWorkspace(site, payload, openStudio, databaseMode);
    }

private:
    ModelPickerStore& m_store;
};

} // namespace

void installInspectorStudio(ModelPickerStore& store)
{
    // Installing again replaces the earlier studio.
    InspectorServices::shared().studio = std::make_shared<OrchestratorInspectorStudio>(store);
}

} // namespace zenk

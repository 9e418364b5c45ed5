/*
 * Holds the state of the AI prompt form and hands the prompt to the studio, to run in the site's
 * folder or in a new workspace. The setters share one changed() signal, after which the run
 * location's label, help and menu are computed afresh through WorkspaceOptions. Submitting checks
 * the prompt and the services, calls the studio, and clears the prompt only once the studio has
 * accepted it. The chosen database mode lives in the user defaults, not in the object, so
 * composers share it.
 */
#include "siteswindow/inspector/InspectorPromptComposer.h"

#include "core/UserDefaults.h"
#include "desktop/StudioOrchestrator.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "siteswindow/inspector/WorkspaceOptions.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace zenk {

InspectorPromptComposer::InspectorPromptComposer(KestroSitePtr site, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
{
    // Both services may be unset, and calling an empty std::function throws, hence the tests. The
    // default model is taken once, so a later configuration change does not alter an existing
    // composer.
    if (const auto &model = InspectorServices::shared().defaultModel)
        m_selectedModel = model();
    if (const auto &dictation = InspectorServices::shared().promptDictation)
        m_dictation = dictation(this);
}

void InspectorPromptComposer::setPrompt(const QString &text)
{
    // Staying silent on equal text keeps a field bound in both directions from echoing its own
    // edits.
    if (m_prompt == text)
        return;
    m_prompt = text;
    emit changed();
}

void InspectorPromptComposer::setSelectedModel(const std::optional<QString> &model)
{
    m_selectedModel = model;
    emit changed();
}

void InspectorPromptComposer::setSelectedModelText(const QString &model)
{
    // The text property cannot carry "none", so an empty string stands for it in both directions.
    setSelectedModel(model.isEmpty() ? std::nullopt : std::optional(model));
}

void InspectorPromptComposer::setRunInWorkspace(bool value)
{
    m_runInWorkspace = value;
    emit changed();
}

QString InspectorPromptComposer::storedDatabaseMode() const
{
    return UserDefaults::stringValue(QLatin1String(WorkspaceOptions::preferenceKey)).value_or(QString());
}

void InspectorPromptComposer::chooseWorkspaceDatabaseMode(const QString &mode)
{
    // The preference is stored before changed() is emitted, because bindings read it back from the
    // user defaults. Picking a mode also implies running in a workspace.
    UserDefaults::setValue(QLatin1String(WorkspaceOptions::preferenceKey), mode);
    m_runInWorkspace = true;
    emit changed();
}

void InspectorPromptComposer::chooseMenuAction(const QString &action)
{
    // The prefix "mode:" has five characters, so mid(5) leaves the bare mode. An action that
    // matches no branch is ignored.
    if (action == QLatin1String("directory"))
        setRunInWorkspace(false);
    else if (action == QLatin1String("workspace"))
        setRunInWorkspace(true);
    else if (action.startsWith(QLatin1String("mode:")))
        chooseWorkspaceDatabaseMode(action.mid(5));
}

void InspectorPromptComposer::setProjectDatabaseDefault(const std::optional<QString> &mode)
{
    m_projectDefault = mode;
    emit changed();
}

bool InspectorPromptComposer::siteHasGitCheckout() const
{
    return WorkspaceOptions::siteHasGitCheckout(m_site->path());
}

QString InspectorPromptComposer::effectiveWorkspaceDatabaseMode() const
{
    return WorkspaceOptions::effectiveWorkspaceDatabaseMode(storedDatabaseMode(), m_projectDefault);
}

QString InspectorPromptComposer::runLocationLabel() const
{
    return WorkspaceOptions::runLocationLabel(m_runInWorkspace, effectiveWorkspaceDatabaseMode());
}

QString InspectorPromptComposer::runLocationHelp() const
{
    return WorkspaceOptions::runLocationHelp(m_runInWorkspace);
}

QVariantList InspectorPromptComposer::runLocationMenu() const
{
    QVariantList list;
    for (const auto &e : WorkspaceOptions::runLocationMenu(m_runInWorkspace, effectiveWorkspaceDatabaseMode())) {
        // The view receives the kind as text; whatever is neither a header nor a separator becomes
        // "item".
        const char *kind = e.kind == WorkspaceOptions::MenuEntry::Kind::Header      ? "header"
                           : e.kind == WorkspaceOptions::MenuEntry::Kind::Separator ? "separator"
                                                                                    : "item";
        list.append(QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                                {QStringLiteral("title"), e.title},
                                {QStringLiteral("tooltip"), e.tooltip},
                                {QStringLiteral("checked"), e.checked},
                                {QStringLiteral("action"), e.action}});
    }
    return list;
}

bool InspectorPromptComposer::canSubmitPrompt() const
{
    const auto &s = InspectorServices::shared();
    // A prompt of spaces alone counts as empty. The studio pointer is tested before modelsKnown()
    // is called on it, so the order matters.
    return !m_prompt.trimmed().isEmpty() && s.studioSwitch() && s.studio && s.studio->modelsKnown();
}

QString InspectorPromptComposer::agentForModel(const QString &model)
{
    // The qualifier picks the free function. Without it the name would resolve to this static
    // member, which would call itself endlessly.
    return zenk::agentForModel(model);
}

bool InspectorPromptComposer::handleReturn(int modifiers)
{
    // Without Shift the key is taken even when submitPrompt() sends nothing, so a plain Return
    // does not fall through to the field.
    if (Qt::KeyboardModifiers(modifiers) & Qt::ShiftModifier) return false;
    submitPrompt();
    return true;
}

void InspectorPromptComposer::submitPrompt()
{
    const QString prompt = m_prompt.trimmed();
    if (!canSubmitPrompt())
        return;
    auto &s = InspectorServices::shared();
    // setSelectedModel() can store an empty string inside the optional. It is turned into none
    // here, so an agent is derived only from a real model name.
    const std::optional<QString> model =
        m_selectedModel && !m_selectedModel->isEmpty() ? m_selectedModel : std::nullopt;
    const std::optional<QString> agent = model ? std::optional(agentForModel(*model)) : std::nullopt;
    // The workspace choice counts only for a site with a git checkout; otherwise the prompt runs
    // in the site's folder.
    if (m_runInWorkspace && siteHasGitCheckout()) {
        QJsonObject payload{{QStringLiteral("text"), prompt}};
        if (model) {
            // The agent is set exactly when the model is, so it can be dereferenced under this
            // test.
            payload.insert(QStringLiteral("agent"), *agent);
            payload.insert(QStringLiteral("model"), *model);
        }
        // The studio gets the stored preference unresolved, or none. The mode resolved with the
        // project default is used only for the usage event.
        const QString stored = storedDatabaseMode();
        const std::optional<QString> storedMode = stored.isEmpty() ? std::nullopt : std::optional(stored);
        const QString resolved = WorkspaceOptions::resolvedWorkspaceDatabaseMode(storedMode, m_projectDefault);
        // On refusal the prompt and the run location stay as they are, so the user can send again
        // without retyping.
        if (!s.studio->createWorkspaceWithPrompt(m_site->site(), payload, true, storedMode)) {
            showFeedback(QStringLiteral("Zenk Studio isn't available, so no workspace was started."), true);
            return;
        }
        m_prompt.clear();
        // The workspace choice holds for one prompt, while the stored database mode remains for
        // the next.
        m_runInWorkspace = false;
        emit changed();
        showFeedback(QStringLiteral("Workspace started. Opening studio…"));
        s.track(QStringLiteral("workspace_create"),
                {{QStringLiteral("source"), QStringLiteral("inspector_prompt")},
                 {QStringLiteral("studio"), s.studioSwitch() ? QStringLiteral("1") : QStringLiteral("0")},
                 {QStringLiteral("database"), resolved}});
        return;
    }
    if (!s.studio->startAgentPrompt(m_site->site(), prompt, agent, model, m_site->url())) {
        showFeedback(QStringLiteral("Zenk Studio isn't available, so no agent was started."), true);
        return;
    }
    m_prompt.clear();
    emit changed();
    // The agent has been started by now, so a site address that yields no valid URL only skips
    // opening the page.
    if (const auto url = studioUrl(m_site->url(), QStringLiteral("site_inspector")))
        s.openUrl(*url);
    showFeedback(QStringLiteral("Prompt started. Opening studio…"));
    s.track(QStringLiteral("general_site_click"), {{QStringLiteral("button"), QStringLiteral("AI Session")}});
}

void InspectorPromptComposer::showFeedback(const QString &text, bool isError)
{
    // The number ties each timer to its own message. With 4000 ms, message 1 at 0 ms and message 2
    // at 3000 ms, the first timer fires at 4000, finds id 2 and leaves the text alone; the second
    // clears it at 7000.
    const quint64 id = ++m_feedbackId;
    m_feedback = text;
    m_feedbackIsError = isError;
    emit feedbackChanged();
    QPointer<InspectorPromptComposer> self(this);
    QTimer::singleShot(m_feedbackMs, this, [self, id] {
        if (!self || self->m_feedbackId != id)
            return;
        self->m_feedback.reset();
        self->m_feedbackIsError = false;
        emit self->feedbackChanged();
    });
}

} // namespace zenk

#pragma once

#include "sites/KestroSite.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

namespace zenk {

// "Build with AI": the prompt, the model, the run location (this folder or a new
// workspace with its database mode) and the send action. Main thread.
class InspectorPromptComposer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY changed)
    Q_PROPERTY(QString selectedModel READ selectedModelText WRITE setSelectedModelText NOTIFY changed)
    Q_PROPERTY(bool runInWorkspace READ runInWorkspace WRITE setRunInWorkspace NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmitPrompt NOTIFY changed)
    Q_PROPERTY(bool hasGitCheckout READ siteHasGitCheckout NOTIFY changed)
    Q_PROPERTY(QString runLocationLabel READ runLocationLabel NOTIFY changed)
    Q_PROPERTY(QString runLocationHelp READ runLocationHelp NOTIFY changed)
    Q_PROPERTY(QVariantList runLocationMenu READ runLocationMenu NOTIFY changed)
    Q_PROPERTY(QString feedback READ feedbackText NOTIFY feedbackChanged)
    Q_PROPERTY(bool feedbackIsError READ feedbackIsError NOTIFY feedbackChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString sendHelp READ sendHelp CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    // The dictation button's model, or null when this computer cannot dictate.
    Q_PROPERTY(QObject *dictation READ dictation CONSTANT)

public:
    InspectorPromptComposer(KestroSitePtr site, QObject *parent = nullptr);

    QString prompt() const { return m_prompt; }
    void setPrompt(const QString &text);
    std::optional<QString> selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const std::optional<QString> &model);
    QString selectedModelText() const { return m_selectedModel.value_or(QString()); }
    void setSelectedModelText(const QString &model);
    bool runInWorkspace() const { return m_runInWorkspace; }
    Q_INVOKABLE void setRunInWorkspace(bool value);
    // The stored database mode preference ("workspaceDatabaseMode"), "" when none.
    QString storedDatabaseMode() const;
    Q_INVOKABLE void chooseWorkspaceDatabaseMode(const QString &mode);
    // Runs a run-location menu entry by its action ("directory", "workspace", "mode:<m>").
    Q_INVOKABLE void chooseMenuAction(const QString &action);
    std::optional<QString> projectDatabaseDefault() const { return m_projectDefault; }
    void setProjectDatabaseDefault(const std::optional<QString> &mode);

    bool siteHasGitCheckout() const;
    QString effectiveWorkspaceDatabaseMode() const;
    QString runLocationLabel() const;
    QString runLocationHelp() const;
    QVariantList runLocationMenu() const;
    bool canSubmitPrompt() const;
    Q_INVOKABLE void submitPrompt();
    // Return in the prompt field: sends the prompt; with Shift held it is left to the
    // field, which starts a new line. True when the key was taken.
    Q_INVOKABLE bool handleReturn(int modifiers);
    std::optional<QString> feedback() const { return m_feedback; }
    QString feedbackText() const { return m_feedback.value_or(QString()); }
    bool feedbackIsError() const { return m_feedbackIsError; }
    // How long a confirmation stays (4 s; tests shorten it).
    void setFeedbackDuration(int ms) { m_feedbackMs = ms; }
    QString placeholder() const { return QStringLiteral("Describe a change or feature…"); }
    QString sendHelp() const { return QStringLiteral("Start an AI session"); }
    QString heading() const { return QStringLiteral("Build with AI"); }
    QObject *dictation() const { return m_dictation; }
    // The site's folder, whose code the prompt is about.
    QString siteFolder() const { return m_site ? m_site->path() : QString(); }

    // The agent of a model identifier: "cursor", "opencode", "claude" or "codex".
    static QString agentForModel(const QString &model);

signals:
    void changed();
    void feedbackChanged();

private:
    void showFeedback(const QString &text, bool isError = false);

    KestroSitePtr m_site;
    QString m_prompt;
    std::optional<QString> m_selectedModel;
    bool m_runInWorkspace = false;
    std::optional<QString> m_projectDefault;
    std::optional<QString> m_feedback;
    bool m_feedbackIsError = false;
    quint64 m_feedbackId = 0;
    int m_feedbackMs = 4000;
    QObject *m_dictation = nullptr;
};

} // namespace zenk

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>

namespace zenk {

class ModelPickerStore;
class WizardViewModel;

// What the wizard's screens show, decided from the wizard's flags and fields: which
// screen, the composer's submit rule and texts, the link footer, and the build status
// texts. The static functions are the rules; the object binds them to one wizard, the
// model store, the studio switch and the sites model's name check for the views.
class WizardScreens : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(QString linkScreen READ linkScreen NOTIFY changed)
    Q_PROPERTY(QString siteName READ siteName NOTIFY changed)
    Q_PROPERTY(bool nameTaken READ nameTaken NOTIFY changed)
    Q_PROPERTY(bool studio READ studio NOTIFY changed)
    Q_PROPERTY(bool modelsAvailable READ modelsAvailable NOTIFY changed)
    Q_PROPERTY(bool isPlainCreate READ isPlainCreate NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString availability READ availability NOTIFY changed)
    Q_PROPERTY(QString starterKitLabel READ starterKitLabel NOTIFY changed)
    Q_PROPERTY(QString buildTitle READ buildTitle NOTIFY changed)
    Q_PROPERTY(QString promptPlaceholder READ promptPlaceholder NOTIFY changed)
    Q_PROPERTY(QString promptHint READ promptHint NOTIFY changed)
    Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY changed)
    Q_PROPERTY(QString linkHint READ linkHint NOTIFY changed)
    Q_PROPERTY(QString statusState READ statusState NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusSubtitle READ statusSubtitle NOTIFY changed)
    Q_PROPERTY(QString openButtonTitle READ openButtonTitle NOTIFY changed)
    Q_PROPERTY(QString createdSiteUrl READ createdSiteUrl NOTIFY changed)
    // The model picker: its title and its menu, entries {kind: "header"|"model"|"divider"|
    // "connect", text, value, checked}.
    Q_PROPERTY(QString modelTitle READ modelTitle NOTIFY changed)
    Q_PROPERTY(QVariantList modelMenu READ modelMenu NOTIFY changed)
    // The mark of the chosen starter kit, an image name of the application's icons.
    Q_PROPERTY(QString starterKitIcon READ starterKitIcon NOTIFY changed)
    // Whether the build status shows the installer's output (its disclosure is open), and
    // the height of the dashboard's card that holds the wizard: it grows by the output
    // panel, so the panel pushes what lies below the card down instead of covering it.
    Q_PROPERTY(bool outputShown READ outputShown WRITE setOutputShown NOTIFY changed)
    Q_PROPERTY(int cardHeight READ cardHeight NOTIFY changed)
    // One more for every build that has just succeeded; the particles of that burst
    // (CelebrationBurst::forView) while it is on screen, empty otherwise, so a view that
    // comes up later shows none.
    Q_PROPERTY(int celebrations READ celebrations NOTIFY celebrationChanged)
    Q_PROPERTY(QVariantList celebrationParticles READ celebrationParticles NOTIFY celebrationChanged)
    Q_MOC_INCLUDE("wizard/WizardViewModel.h")

public:
    struct ComposerInput {
        QString siteName;
        bool nameTaken = false;
        bool studio = false;
        bool modelsAvailable = false;
        QString prompt;
        bool busy = false;
        bool databaseInstalling = false;
        QString starterKit;
        QString customStarterKit;
        QString customStarterKitError;  // the package-name rule's message, "" when valid
    };

    // "composer", "status" or "link".
    static QString screen(bool linkProject, bool busy, bool finished, bool hasError);
    // "form", "linking", "failed", "done" or "" (busy with error output).
    static QString linkScreen(bool busy, bool finished, bool hasError);
    static bool isPlainCreate(bool studio, const QString& prompt);
    static bool canSubmit(const ComposerInput& in);
    static QString nameError(const QString& siteName, bool taken);
    static QString starterKitLabel(const QString& kit, const QString& customStarterKit);
    static QString availability(const QString& siteName, bool taken, const QString& tld);
    // "building", "failed" or "done".
    static QString statusState(bool finished, bool hasError, bool cancelled = false);
    static QString appName(const QString& createdHost, const QString& name);
    static QString statusTitle(const QString& state, const QString& appName);
    // A failed build says its cause when the installer's output names one (failureCause).
    static QString statusSubtitle(const QString& state, const QString& stepLabel, bool builtWithPrompt,
                                  bool agentUnavailable = false, const QString& failureCause = {});
    // Why the installer failed, read from its output: a package host that cannot be
    // reached (no network, no name resolution) is said with the host; "" when the
    // output names no cause.
    static QString failureCause(const QString& output);
    // "TorvaneIcon" for no kit, "CustomKitIcon" for a package of the user's, the kit's own
    // mark for react, vue and svelte, and "LivewireIcon" for any other value.
    static QString starterKitIcon(const QString& kit);

    explicit WizardScreens(QObject* parent = nullptr);
    Q_INVOKABLE void setWizard(zenk::WizardViewModel* wizard);
    void setStore(ModelPickerStore* store);
    // Whether a site of that name exists (the sites model's check); none: never taken.
    void setNameTaken(std::function<bool(const QString&)> taken) { m_nameTaken = std::move(taken); }
    void setStudioSwitch(std::function<bool()> enabled) { m_studio = std::move(enabled); }
    // Opens the settings where AI providers are connected (the shell wires it).
    void setProviderSettingsOpener(std::function<void()> opener) { m_openProviderSettings = std::move(opener); }

    QString screen() const;
    QString linkScreen() const;
    QString siteName() const;
    bool nameTaken() const;
    bool studio() const;
    bool modelsAvailable() const;
    bool isPlainCreate() const;
    bool canSubmit() const;
    QString nameError() const;
    QString availability() const;
    QString starterKitLabel() const;
    QString buildTitle() const;
    QString promptPlaceholder() const;
    QString promptHint() const;
    bool canGoNext() const;
    QString linkHint() const;
    QString statusState() const;
    QString statusTitle() const;
    QString statusSubtitle() const;
    QString openButtonTitle() const;
    QString createdSiteUrl() const;
    QString modelTitle() const;
    QVariantList modelMenu() const;
    QString starterKitIcon() const;
    bool outputShown() const { return m_outputShown; }
    void setOutputShown(bool shown);
    int cardHeight() const { return cardHeightFor(screen(), m_outputShown); }
    // 236 for the composer, 380 for the other screens, and 380 plus the output panel's
    // 220 and its 8-point gap while the output is shown.
    static int cardHeightFor(const QString& screen, bool outputShown);
    int celebrations() const { return m_celebrations; }
    QVariantList celebrationParticles() const { return m_celebrationParticles; }
    // Chooses a model (written as the default model when it differs).
    Q_INVOKABLE void selectModel(const QString& id);
    // The picker's selection rule, run when the store's models or default change.
    Q_INVOKABLE void reconcileModel();
    // Asks the sidecar for its providers again and opens the provider settings.
    Q_INVOKABLE void connectProvider();
    // The composer came up: with the Studio on, the model list is asked for (the store
    // sends at most one request while one is pending).
    Q_INVOKABLE void requestModels();

    // The prompt editor's keys (Qt::Key, Qt::KeyboardModifiers): Tab takes a previewed
    // prompt, Escape drops it, the arrows page the history. True when consumed.
    Q_INVOKABLE bool handlePromptKey(int key, int modifiers);

signals:
    void changed();
    void celebrationChanged();

private:
    void followFinished();
    void celebrate();
    void endCelebration();

    int m_celebrations = 0;
    bool m_outputShown = false;
    bool m_wasFinished = false;
    QVariantList m_celebrationParticles;
    QTimer m_celebrationEnd;
    QPointer<WizardViewModel> m_wizard;
    QPointer<ModelPickerStore> m_store;
    std::function<bool(const QString&)> m_nameTaken;
    std::function<bool()> m_studio;
    std::function<void()> m_openProviderSettings;
};

} // namespace zenk

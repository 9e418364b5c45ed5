/*
 * Decides what the wizard's views show and reacts to their input. The static functions are pure
 * rules over flags and strings; the member functions of the same names read the current wizard and
 * feed those rules, so nearly everything is computed on demand rather than cached. Signals from
 * the wizard and the store are funnelled into one changed() signal, on which the views read the
 * properties again. State held here is small: whether the installer output is open, and the
 * celebration burst, which starts when a build turns finished without an error and is cleared by a
 * timer or by a new wizard.
 */
#include "wizard/WizardScreens.h"

#include "core/SiteNames.h"
#include "services/DevtoolsSwitch.h"

#include "wizard/CelebrationBurst.h"
#include "wizard/InstallerOutputBuffer.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/WizardViewModel.h"

#include <QRegularExpression>
#include <QVariantMap>

namespace zenk {

namespace {

const QChar kEllipsis(0x2026);

} // namespace

// The composer shows only while nothing has happened yet. Once a build is busy, finished or
// failed, the status screen takes over and stays as long as one of the flags is set. Linking a
// project overrides all three flags; linkScreen() then tells its stages apart.
QString WizardScreens::screen(bool linkProject, bool busy, bool finished, bool hasError)
{
    if (!linkProject && !busy && !finished && !hasError)
        return QStringLiteral("composer");
    if (!linkProject)
        return QStringLiteral("status");
    return QStringLiteral("link");
}

// The tests rely on their order. With busy and hasError both set none of them matches, so the
// result is empty; with finished and hasError set and busy clear, "failed" wins over "done".
QString WizardScreens::linkScreen(bool busy, bool finished, bool hasError)
{
    if (!busy && !finished && !hasError)
        return QStringLiteral("form");
    if (busy && !hasError)
        return QStringLiteral("linking");
    if (hasError && !busy)
        return QStringLiteral("failed");
    if (finished && !hasError)
        return QStringLiteral("done");
    return {};
}

// With the studio off the prompt is ignored, so even a filled-in one counts as a plain create. A
// prompt of blanks or line breaks counts as empty.
bool WizardScreens::isPlainCreate(bool studio, const QString& prompt)
{
    return !studio || prompt.trimmed().isEmpty();
}

bool WizardScreens::canSubmit(const ComposerInput& in)
{
    if (in.siteName.isEmpty() || in.nameTaken)
        return false;
    // A prompt to build from needs a model to run it, whereas a plain create passes without any.
    // With the studio on, no models and the prompt "a blog", submitting is refused; clearing the
    // prompt allows it again.
    if (!isPlainCreate(in.studio, in.prompt) && !(in.studio && in.modelsAvailable))
        return false;
    if (in.busy || in.databaseInstalling)
        return false;
    // Spaces and tabs are stripped from a local copy just to detect a blank package, so "\t " is
    // refused even if no error message is set. The input itself is left as typed.
    if (in.starterKit == QLatin1String("custom")) {
        QString package = in.customStarterKit;
        while (!package.isEmpty() && (package.front() == u' ' || package.front() == u'\t'))
            package.remove(0, 1);
        while (!package.isEmpty() && (package.back() == u' ' || package.back() == u'\t'))
            package.chop(1);
        // A package the installer would refuse (or that could carry more than a name)
        // never reaches it.
        if (package.isEmpty() || !in.customStarterKitError.isEmpty())
            return false;
    }
    return true;
}

// An empty result means the name is acceptable. The empty name is tested first, so it gets its own
// message whatever the taken flag says.
QString WizardScreens::nameError(const QString& siteName, bool taken)
{
    if (siteName.isEmpty())
        return QStringLiteral("Name your app first");
    if (!taken)
        return {};
    return QStringLiteral("A site named “") + siteName + QStringLiteral("” already exists");
}

// A custom kit is labelled with the package text itself once there is any. Unknown kit values
// share the label of "none".
QString WizardScreens::starterKitLabel(const QString& kit, const QString& customStarterKit)
{
    if (kit == QLatin1String("custom"))
        return customStarterKit.isEmpty() ? QStringLiteral("Custom") : customStarterKit;
    if (kit == QLatin1String("react"))
        return QStringLiteral("React");
    if (kit == QLatin1String("vue"))
        return QStringLiteral("Vue");
    if (kit == QLatin1String("svelte"))
        return QStringLiteral("Svelte");
    if (kit == QLatin1String("livewire"))
        return QStringLiteral("Livewire");
    return QStringLiteral("No Starter Kit");
}

QString WizardScreens::availability(const QString& siteName, bool taken, const QString& tld)
{
    if (siteName.isEmpty())
        return {};
    if (taken)
        return siteName + QLatin1Char('.') + tld + QStringLiteral(" is already taken");
    return QStringLiteral("Will be available at ") + siteName + QLatin1Char('.') + tld;
}

// Flags can be set together, so precedence decides: cancelled beats an error, and an error beats
// finished. An installer that was stopped and also reported an error therefore reads as
// "cancelled", not "failed".
QString WizardScreens::statusState(bool finished, bool hasError, bool cancelled)
{
    if (cancelled)
        return QStringLiteral("cancelled");
    if (hasError)
        return QStringLiteral("failed");
    if (finished)
        return QStringLiteral("done");
    return QStringLiteral("building");
}

// The created host is preferred once it is known. Until then the typed name is slugified for
// display, with "your app" standing in when the slug comes out empty, so titles such as "Building
// your app" still read well.
QString WizardScreens::appName(const QString& createdHost, const QString& name)
{
    if (!createdHost.isEmpty())
        return createdHost;
    const QString slug = slugifiedSiteName(name);
    return slug.isEmpty() ? QStringLiteral("your app") : slug;
}

QString WizardScreens::statusTitle(const QString& state, const QString& appName)
{
    if (state == QLatin1String("failed"))
        return QStringLiteral("Couldn't create the app");
    if (state == QLatin1String("cancelled"))
        return QStringLiteral("The build was cancelled");
    if (state == QLatin1String("done"))
        return appName + QStringLiteral(" is ready");
    return QStringLiteral("Building ") + appName;
}

// Searches the whole output in two passes: first for messages that name a host, then for wording
// that names none. "Could not resolve host: repo.example.org" matches the first pattern, and its
// captured group puts repo.example.org into the message. An empty result makes statusSubtitle()
// fall back to its general failure text.
QString WizardScreens::failureCause(const QString& output)
{
    // What Composer, npm and curl print when a host cannot be reached, and where the host
    // stands in each.
    static const QList<QRegularExpression> unreachable = {
        QRegularExpression(QStringLiteral(R"(Could not resolve host:?\s+([A-Za-z0-9.-]+))")),
        QRegularExpression(QStringLiteral(R"(getaddrinfo(?: for)? ([A-Za-z0-9.-]+) failed)")),
        QRegularExpression(QStringLiteral(R"(getaddrinfo (?:ENOTFOUND|EAI_AGAIN) ([A-Za-z0-9.-]+))")),
        QRegularExpression(QStringLiteral(R"(Failed to connect to ([A-Za-z0-9.-]+) port)")),
        QRegularExpression(QStringLiteral(R"(curl error \d+ while downloading https?://([A-Za-z0-9.-]+))")),
        QRegularExpression(QStringLiteral(R"(https?://([A-Za-z0-9.-]+)[^\s]*"? file could not be downloaded)")),
    };
    // Runs after the host patterns because "Could not resolve host" appears in both; tried first,
    // it would hide a host that the output does name.
    static const QRegularExpression unnamed(
        QStringLiteral("Temporary failure in name resolution|Network is unreachable|Name or service not known|"
                       "Could not resolve host|network is unreachable"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QRegularExpression& pattern : unreachable) {
        if (const QRegularExpressionMatch m = pattern.match(output); m.hasMatch())
            return QStringLiteral("The package host %1 cannot be reached: check the network connection, then try again.")
                .arg(m.captured(1));
    }
    if (unnamed.match(output).hasMatch())
        return QStringLiteral("The package host cannot be reached: check the network connection, then try again.");
    return {};
}

QString WizardScreens::statusSubtitle(const QString& state, const QString& stepLabel, bool builtWithPrompt,
                                      bool agentUnavailable, const QString& failureCause)
{
    // Must come before the plain "done" case below, which would otherwise hide that the prompt was
    // never started.
    if (state == QLatin1String("done") && agentUnavailable)
        return QStringLiteral("The coding agent is not available, so your prompt was not started. "
                              "Your new Torvane app is ready.");
    if (state == QLatin1String("failed"))
        return failureCause.isEmpty() ? QStringLiteral("Something went wrong while running the installer.") : failureCause;
    if (state == QLatin1String("cancelled"))
        return QStringLiteral("The installer was stopped before it finished.");
    if (state == QLatin1String("done"))
        return builtWithPrompt ? QStringLiteral("Your agent is building in the background — open the studio to watch.")
                               : QStringLiteral("Your new Torvane app is ready.");
    // Any state not handled above, "building" in practice, shows the installer's current step.
    return stepLabel;
}

WizardScreens::WizardScreens(QObject* parent)
    : QObject(parent)
{
    // Single shot, because a burst ends once; a repeating timer would keep calling
    // endCelebration() with nothing to clear.
    m_celebrationEnd.setSingleShot(true);
    connect(&m_celebrationEnd, &QTimer::timeout, this, &WizardScreens::endCelebration);
}

// Replaces the wizard being shown; null is accepted and leaves the getters on their fallbacks. The
// finished flag is taken over before the signals are connected, so that followFinished() compares
// against this wizard's state and not the previous one's.
void WizardScreens::setWizard(WizardViewModel* wizard)
{
    if (m_wizard)
        disconnect(m_wizard, nullptr, this, nullptr);
    m_wizard = wizard;
    // A wizard that is already done when it arrives is no new success.
    m_wasFinished = wizard && wizard->isFinished();
    // A burst still on screen belongs to the previous wizard's build, so it is taken down at once
    // instead of waiting for its timer.
    endCelebration();
    if (wizard) {
        // The list must hold signals of one member pointer type, or the loop variable cannot be
        // deduced. Signals named through SiteWizard have a different type, which is why they are
        // connected one by one below.
        for (auto signal : {&WizardViewModel::nameChanged, &WizardViewModel::promptChanged,
                            &WizardViewModel::selectedModelChanged,
                            &WizardViewModel::selectedStarterKitChanged, &WizardViewModel::customStarterKitChanged,
                            &WizardViewModel::linkProjectChanged, &WizardViewModel::linkedChanged,
                            &WizardViewModel::databaseInstallChanged, &WizardViewModel::createdHostChanged,
                            &WizardViewModel::currentStepLabelChanged, &WizardViewModel::cancelledChanged})
            connect(wizard, signal, this, &WizardScreens::changed);
        connect(wizard, &SiteWizard::isBusyChanged, this, &WizardScreens::changed);
        connect(wizard, &SiteWizard::isFinishedChanged, this, &WizardScreens::changed);
        // Slots run in connection order, so the views are told about the finished state before the
        // celebration starts.
        connect(wizard, &SiteWizard::isFinishedChanged, this, &WizardScreens::followFinished);
        connect(wizard, &SiteWizard::hasErrorChanged, this, &WizardScreens::changed);
        // The failure's cause is read from the output, which may end after the failure.
        connect(wizard->installerOutput(), &InstallerOutputBuffer::linesChanged, this, [this] {
            // Output arriving during a build without an error changes no text here, so those lines
            // do not trigger a refresh of every property.
            if (m_wizard && m_wizard->hasError())
                emit changed();
        });
        connect(wizard, &SiteWizard::builtWithPromptChanged, this, &WizardScreens::changed);
    }
    emit changed();
}

// Swaps the store, dropping the old one's connections first so that it can no longer alter the
// selection. The selection is reconciled right away, since the new store may already hold entries
// and would then send no signal for them.
void WizardScreens::setStore(ModelPickerStore* store)
{
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store) {
        connect(store, &ModelPickerStore::entriesChanged, this, &WizardScreens::changed);
        connect(store, &ModelPickerStore::entriesChanged, this, &WizardScreens::reconcileModel);
        connect(store, &ModelPickerStore::defaultModelSwitchesChanged, this, &WizardScreens::reconcileModel);
        reconcileModel();
    }
    emit changed();
}

// Falls back to the composer without a wizard. The wizard is held in a QPointer that turns null
// when the object is destroyed, so the getters that read it test it on each call.
QString WizardScreens::screen() const
{
    if (!m_wizard)
        return QStringLiteral("composer");
    return screen(m_wizard->linkProject(), m_wizard->isBusy(), m_wizard->isFinished(), m_wizard->hasError());
}

QString WizardScreens::linkScreen() const
{
    if (!m_wizard)
        return {};
    return linkScreen(m_wizard->isBusy(), m_wizard->isFinished(), m_wizard->hasError());
}

// The typed name is slugified on every read. Name check, availability text and submit rule all go
// through this function, so they judge the same slug rather than the raw input.
QString WizardScreens::siteName() const
{
    return m_wizard ? slugifiedSiteName(m_wizard->name()) : QString();
}

bool WizardScreens::nameTaken() const
{
    const QString name = siteName();
    // The check is called only for a non-empty name and only if one was installed; without it no
    // name counts as taken.
    return !name.isEmpty() && m_nameTaken && m_nameTaken(name);
}

bool WizardScreens::studio() const
{
    // An installed switch function takes precedence over the global devtools switch.
    return m_studio ? m_studio() : devtoolsSwitch();
}

// Reports models only while the studio is on, even if the store already has entries. This is what
// lets the submit rule and the prompt texts treat "studio off" and "no provider" alike.
bool WizardScreens::modelsAvailable() const
{
    return studio() && m_store && !m_store->entries().isEmpty();
}

bool WizardScreens::isPlainCreate() const
{
    return isPlainCreate(studio(), m_wizard ? m_wizard->prompt() : QString());
}

// Gathers the current state into a ComposerInput and leaves the decision to the static rule. A
// condition added to that rule needs its field filled here as well, otherwise it sees the field's
// default value.
bool WizardScreens::canSubmit() const
{
    if (!m_wizard)
        return false;
    ComposerInput in;
    in.siteName = siteName();
    in.nameTaken = nameTaken();
    in.studio = studio();
    in.modelsAvailable = modelsAvailable();
    in.prompt = m_wizard->prompt();
    in.busy = m_wizard->isBusy();
    in.databaseInstalling = m_wizard->databaseInstalling();
    in.starterKit = m_wizard->selectedStarterKit();
    in.customStarterKit = m_wizard->customStarterKit();
    in.customStarterKitError = m_wizard->customStarterKitError();
    return canSubmit(in);
}

QString WizardScreens::nameError() const
{
    return nameError(siteName(), nameTaken());
}

QString WizardScreens::availability() const
{
    return availability(siteName(), nameTaken(), m_wizard ? m_wizard->tld() : QStringLiteral("test"));
}

QString WizardScreens::starterKitLabel() const
{
    return m_wizard ? starterKitLabel(m_wizard->selectedStarterKit(), m_wizard->customStarterKit()) : QString();
}

QString WizardScreens::buildTitle() const
{
    // Uses the same test as the submit rule, so the button says "Build" exactly when the prompt
    // would be handed to an agent.
    return isPlainCreate() ? QStringLiteral("Create App") : QStringLiteral("Build");
}

QString WizardScreens::promptPlaceholder() const
{
    // A previewed prompt replaces the usual placeholder, and promptHint() then offers Tab to
    // accept it. Both functions test the preview first, so text and hint agree.
    if (m_wizard && m_wizard->promptPreview())
        return *m_wizard->promptPreview();
    if (modelsAvailable())
        return QStringLiteral(
            "Describe your app to start building with a coding agent or leave empty to create a plain Torvane app");
    return QStringLiteral("Connect an AI provider for agentic building or click Create App for a plain Torvane app");
}

QString WizardScreens::promptHint() const
{
    if (m_wizard && m_wizard->promptPreview())
        return QStringLiteral("Tab to use");
    // History is offered only when models are available and there is at least one earlier prompt
    // to go back to.
    if (modelsAvailable() && !WizardViewModel::promptHistory().isEmpty())
        return QStringLiteral("↑ Previous prompts");
    return {};
}

// Moving on needs a chosen path, a name that leaves a non-empty slug, and a wizard that is not
// busy.
bool WizardScreens::canGoNext() const
{
    return m_wizard && m_wizard->linkedPath() && !siteName().isEmpty() && !m_wizard->isBusy();
}

QString WizardScreens::linkHint() const
{
    const QString name = siteName();
    if (name.isEmpty())
        return {};
    return QStringLiteral("The project will be available as ") + name + QLatin1Char('.')
        + (m_wizard ? m_wizard->tld() : QStringLiteral("test"));
}

QString WizardScreens::statusState() const
{
    if (!m_wizard)
        return QStringLiteral("building");
    return statusState(m_wizard->isFinished(), m_wizard->hasError(), m_wizard->cancelled());
}

QString WizardScreens::statusTitle() const
{
    if (!m_wizard)
        return {};
    return statusTitle(statusState(), appName(m_wizard->createdHost(), m_wizard->name()));
}

// The state is computed once and reused, and the output is searched only for a failed build,
// because scanning it with the regular expressions has no use in the other states.
QString WizardScreens::statusSubtitle() const
{
    if (!m_wizard)
        return {};
    const QString state = statusState();
    return statusSubtitle(state, m_wizard->currentStepLabel(), m_wizard->builtWithPrompt(), m_wizard->agentUnavailable(),
                          state == QLatin1String("failed") ? failureCause(m_wizard->installerOutput()->text()) : QString());
}

QString WizardScreens::openButtonTitle() const
{
    return m_wizard && m_wizard->builtWithPrompt() ? QStringLiteral("Open Studio") : QStringLiteral("Open Site");
}

QString WizardScreens::createdSiteUrl() const
{
    if (!m_wizard || m_wizard->createdHost().isEmpty())
        return {};
    if (m_wizard->builtWithPrompt())
        return WizardViewModel::studioAddress(m_wizard->createdHost(), m_wizard->tld());
    return QStringLiteral("http://") + m_wizard->createdHost() + QLatin1Char('.') + m_wizard->tld();
}

QString WizardScreens::modelTitle() const
{
    if (!m_store || !m_wizard)
        return QStringLiteral("Model");
    return ModelPicker::title(*m_store, m_wizard->selectedModel());
}

// Flattens the store into one list: a header for each provider followed by its models, then a
// divider and the connect entry. With a store that has no providers the last two remain, so a
// first provider can still be connected; without a store or wizard the list is empty.
QVariantList WizardScreens::modelMenu() const
{
    QVariantList menu;
    if (!m_store || !m_wizard)
        return menu;
    auto entry = [](const QString& kind, const QString& text, const QString& value, bool checked) {
        return QVariant(QVariantMap{{QStringLiteral("kind"), kind},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("value"), value},
                                    {QStringLiteral("checked"), checked}});
    };
    for (const QString& provider : m_store->providerIds()) {
        menu.append(entry(QStringLiteral("header"), m_store->providerName(provider), {}, false));
        // The value carries the model's id, which is what selectModel() expects back, while the
        // label is for display. The entry whose id equals the wizard's selection is the checked
        // one.
        for (const QString& id : m_store->modelIds(provider))
            menu.append(entry(QStringLiteral("model"), m_store->label(id), id, id == m_wizard->selectedModel()));
    }
    menu.append(entry(QStringLiteral("divider"), {}, {}, false));
    menu.append(entry(QStringLiteral("connect"), QStringLiteral("Connect provider"), {}, false));
    return menu;
}

void WizardScreens::selectModel(const QString& id)
{
    if (m_wizard)
        m_wizard->setSelectedModel(ModelPicker::select(m_wizard->selectedModel(), id));
}

// Lets the picker's rule replace a selection that no longer suits the store or the studio switch.
// It needs both objects and is a no-op until they are set. The setter runs only when the rule
// returns something different, so an unchanged choice is not written again.
void WizardScreens::reconcileModel()
{
    if (!m_wizard || !m_store)
        return;
    const QString chosen = ModelPicker::reconcileSelection(*m_store, m_wizard->selectedModel(), studio());
    if (chosen != m_wizard->selectedModel())
        m_wizard->setSelectedModel(chosen);
}

// The two steps are independent: the settings open even without a store, and the store is asked
// again even if no opener was installed.
void WizardScreens::connectProvider()
{
    if (m_store)
        m_store->requestProviders();
    if (m_openProviderSettings)
        m_openProviderSettings();
}

QString WizardScreens::starterKitIcon(const QString& kit)
{
    if (kit == QLatin1String("none"))
        return QStringLiteral("TorvaneIcon");
    if (kit == QLatin1String("custom"))
        return QStringLiteral("CustomKitIcon");
    if (kit == QLatin1String("react"))
        return QStringLiteral("ReactIcon");
    if (kit == QLatin1String("vue"))
        return QStringLiteral("VueIcon");
    if (kit == QLatin1String("svelte"))
        return QStringLiteral("SvelteIcon");
    return QStringLiteral("LivewireIcon");
}

QString WizardScreens::starterKitIcon() const
{
    return starterKitIcon(m_wizard ? m_wizard->selectedStarterKit() : QStringLiteral("none"));
}

// Detects the change from unfinished to finished, so a repeated signal does not start a second
// burst. The error flag is read at that moment, hence it has to be set before the finished signal
// to hold the burst back. The state is remembered for failed runs too, so finished must go false
// again before a later success counts.
void WizardScreens::followFinished()
{
    const bool finished = m_wizard && m_wizard->isFinished();
    if (finished && !m_wasFinished && !m_wizard->hasError())
        celebrate();
    m_wasFinished = finished;
}

// The counter is raised first and then passed to the particle generator, so the first burst is
// generated from 1 and the next from 2. Starting a timer that is already running restarts it,
// which gives a burst that replaces another its full lifetime.
void WizardScreens::celebrate()
{
    ++m_celebrations;
    m_celebrationParticles = CelebrationBurst::forView(CelebrationBurst::particles(quint32(m_celebrations)));
    emit celebrationChanged();
    m_celebrationEnd.start(CelebrationBurst::lifetimeMs);
}

void WizardScreens::endCelebration()
{
    // Stopped explicitly because setWizard() also calls this early; a timer left running could cut
    // short a later burst. The signal follows only if there were particles to clear.
    m_celebrationEnd.stop();
    if (m_celebrationParticles.isEmpty())
        return;
    m_celebrationParticles.clear();
    emit celebrationChanged();
}

void WizardScreens::requestModels()
{
    if (m_store && studio())
        m_store->requestProviders();
}

// Returning false leaves the key to the editor. The history and preview calls return their own
// result, so a key they do not use is not swallowed.
bool WizardScreens::handlePromptKey(int key, int modifiers)
{
    if (!m_wizard)
        return false;
    // Combinations such as Shift+Up keep their editing meaning. The keypad modifier is not in the
    // mask, so keys carrying it still pass.
    if (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key) {
    case Qt::Key_Tab:
        return m_wizard->acceptPromptPreview();
    case Qt::Key_Escape:
        // Without a preview Escape is not consumed, so it can still serve whatever else listens
        // for it.
        if (!m_wizard->promptPreview())
            return false;
        m_wizard->clearPromptPreview();
        return true;
    case Qt::Key_Up:
        return m_wizard->navigatePromptHistory(true);
    case Qt::Key_Down:
        return m_wizard->navigatePromptHistory(false);
    default:
        return false;
    }
}

void WizardScreens::setOutputShown(bool shown)
{
    // Skipping an unchanged value avoids a needless refresh, since changed() makes the views read
    // every property bound to it, the card height among them.
    if (m_outputShown == shown)
        return;
    m_outputShown = shown;
    emit changed();
}

int WizardScreens::cardHeightFor(const QString& screen, bool outputShown)
{
    if (screen == QLatin1String("composer"))
        return 236;
    constexpr int screenHeight = 380;
    constexpr int outputPanel = 220 + 8;
    // The panel counts only on the status screen, giving 380 + 228 = 608. The output flag can stay
    // set on another screen without stretching the card there.
    return screenHeight + (outputShown && screen == QLatin1String("status") ? outputPanel : 0);
}

} // namespace zenk

/*
 * Works out what the dashboard's composer card shows and words the pending build card. The static
 * predicates take plain booleans and hold the rules, while the const getters feed them live values
 * from the view model and its wizard, so no derived result is stored. Signals of both objects are
 * forwarded to changed(), on which bindings read the getters again. A focus request goes to
 * flash() instead.
 */
#include "siteswindow/inspector/DashboardParts.h"

#include "sites/SitesViewModel.h"
#include "sites/SiteWizard.h"

#include <QTimer>

namespace zenk {

namespace PendingBuildCard {

QString statusLabel(bool isBusy, bool linkProject, const QString &currentStepLabel)
{
    if (!isBusy)
        return QStringLiteral("Finishing up…");
    if (linkProject)
        return QStringLiteral("Linking project…");
    return currentStepLabel;
}

QString title(const QString &host)
{
    return host.isEmpty() ? QStringLiteral("New App") : host + QStringLiteral(".test");
}

EllipsisSplit ellipsisCentered(const QString &text)
{
    // 0x2026 is the single character "…". "Linking project…" gives "Linking project" with true,
    // while a text ending in three typed dots comes back whole with false.
    if (text.endsWith(QChar(0x2026)))
        return {text.chopped(1), true};
    return {text, false};
}

} // namespace PendingBuildCard

DashboardComposerSlot::DashboardComposerSlot(SitesViewModel *viewModel, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{
    if (!m_viewModel)
        return;
    connect(m_viewModel, &SitesViewModel::composerPresentedChanged, this, &DashboardComposerSlot::changed);
    connect(m_viewModel, &SitesViewModel::loadingChanged, this, &DashboardComposerSlot::changed);
    connect(m_viewModel, &SitesViewModel::composerFocusRequestChanged, this, &DashboardComposerSlot::flash);
    // The wizard's signals are connected only here, so it must exist before the slot is built.
    if (auto *wizard = m_viewModel->composerWizard()) {
        connect(wizard, &SiteWizard::isBusyChanged, this, &DashboardComposerSlot::changed);
        connect(wizard, &SiteWizard::isFinishedChanged, this, &DashboardComposerSlot::changed);
        connect(wizard, &SiteWizard::hasErrorChanged, this, &DashboardComposerSlot::changed);
    }
}

bool DashboardComposerSlot::wizardActive(bool isBusy, bool isFinished, bool hasError)
{
    // A finished or failed run still counts as active, which keeps its result on the card.
    return isBusy || isFinished || hasError;
}

bool DashboardComposerSlot::isShown(bool presented, bool active, bool hasApplications, bool loading)
{
    // Presented or active wins over everything else. Otherwise the card is the empty state, held
    // back while loading so that it does not appear briefly before the applications arrive.
    if (presented || active)
        return true;
    if (hasApplications)
        return false;
    return !loading;
}

bool DashboardComposerSlot::hasCloseButton(bool hasApplications, bool active)
{
    // Without applications, closing would achieve nothing: isShown(false, false, false, false) is
    // still true.
    return hasApplications && !active;
}

bool DashboardComposerSlot::active() const
{
    const SiteWizard *w = m_viewModel ? m_viewModel->composerWizard() : nullptr;
    return w && wizardActive(w->isBusy(), w->isFinished(), w->hasError());
}

QObject* DashboardComposerSlot::wizard() const
{
    return m_viewModel ? m_viewModel->composerWizard() : nullptr;
}

QUrl DashboardComposerSlot::wizardComponent() const
{
    return SiteWizard::viewComponent();
}

void DashboardComposerSlot::setHasApplications(bool value)
{
    if (m_hasApplications == value)
        return;
    m_hasApplications = value;
    emit changed();
}

bool DashboardComposerSlot::shown() const
{
    // The QPointer turns null when the view model is destroyed, and the card then counts as
    // hidden.
    return m_viewModel && isShown(m_viewModel->composerPresented(), active(), m_hasApplications, m_viewModel->loading());
}

bool DashboardComposerSlot::showsPrompt() const
{
    return shown() && !active() && !wizardComponent().isEmpty();
}

bool DashboardComposerSlot::showsCloseButton() const
{
    return hasCloseButton(m_hasApplications, active());
}

void DashboardComposerSlot::close()
{
    // This only withdraws the presentation; an active wizard keeps the card shown through
    // isShown().
    if (m_viewModel && m_viewModel->composerPresented())
        m_viewModel->setComposerPresented(false);
}

void DashboardComposerSlot::requestClose()
{
    if (!m_viewModel)
        return;
    // Only a running build blocks the request. A finished or failed one can be dismissed, although
    // it counts as active too.
    if (const SiteWizard *w = m_viewModel->composerWizard(); w && w->isBusy())
        return;
    m_viewModel->dismissComposer();
}

// The timer has this object as its context, so a pending switch-off is dropped if the slot is
// destroyed first.
void DashboardComposerSlot::flash()
{
    m_highlighted = true;
    emit highlightedChanged();
    // Each request schedules its own switch-off; requests close together are not merged.
    QTimer::singleShot(m_flashMs, this, [this] {
        m_highlighted = false;
        emit highlightedChanged();
    });
}

} // namespace zenk

/*
 * Stores the wizard's form text and its four state flags, and emits a change signal when a flag
 * really changes.
 */
#include "sites/SiteWizard.h"

namespace zenk {

namespace {

// A function-local static is built on first use, so start-up order between source files does not
// matter; viewComponent and setViewComponent share it.
QUrl& registeredViewComponent()
{
    static QUrl component;
    return component;
}

} // namespace

QUrl SiteWizard::viewComponent()
{
    return registeredViewComponent();
}

void SiteWizard::setViewComponent(const QUrl& component)
{
    registeredViewComponent() = component;
}

void SiteWizard::reset()
{
    m_customStarterKit.clear();
    m_projectName.clear();
    // The setters are used rather than the members so that views hear of each flag that was set.
    setBusy(false);
    setFinished(false);
    setHasError(false);
    setBuiltWithPrompt(false);
}

void SiteWizard::applyStarterKit(const QString &starterKit, const QString &name)
{
    m_customStarterKit = starterKit;
    m_projectName = name;
}

// The base wizard has no installer: it refuses, which leaves isBusy false.
void SiteWizard::createProject() {}
void SiteWizard::linkExistingProject() {}

QString SiteWizard::expectedHost() const
{
    return m_projectName;
}

void SiteWizard::setBusy(bool v)
{
    if (m_isBusy == v)
        return;
    // Stored before the signal, so a slot that calls isBusy reads the new value.
    m_isBusy = v;
    emit isBusyChanged(v);
}

void SiteWizard::setFinished(bool v)
{
    if (m_isFinished == v)
        return;
    m_isFinished = v;
    emit isFinishedChanged();
}

void SiteWizard::setHasError(bool v)
{
    if (m_hasError == v)
        return;
    m_hasError = v;
    emit hasErrorChanged();
}

void SiteWizard::setBuiltWithPrompt(bool v)
{
    if (m_builtWithPrompt == v)
        return;
    m_builtWithPrompt = v;
    emit builtWithPromptChanged();
}

} // namespace zenk

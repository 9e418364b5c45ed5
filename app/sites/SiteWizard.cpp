#include "sites/WizardViewModel.h"

namespace zenk {

void WizardViewModel::reset()
{
    m_customStarterKit.clear();
    m_projectName.clear();
    setBusy(false);
    setFinished(false);
    setHasError(false);
    setBuiltWithPrompt(false);
}

void WizardViewModel::applyStarterKit(const QString &starterKit, const QString &name)
{
    m_customStarterKit = starterKit;
    m_projectName = name;
}

// The base wizard has no installer: it refuses, which leaves isBusy false.
void WizardViewModel::createProject() {}
void WizardViewModel::linkProject() {}

QString WizardViewModel::expectedHost() const
{
    return m_projectName;
}

void WizardViewModel::setBusy(bool v)
{
    if (m_isBusy == v)
        return;
    m_isBusy = v;
    emit isBusyChanged(v);
}

void WizardViewModel::setFinished(bool v)
{
    if (m_isFinished == v)
        return;
    m_isFinished = v;
    emit isFinishedChanged();
}

void WizardViewModel::setHasError(bool v)
{
    if (m_hasError == v)
        return;
    m_hasError = v;
    emit hasErrorChanged();
}

void WizardViewModel::setBuiltWithPrompt(bool v)
{
    if (m_builtWithPrompt == v)
        return;
    m_builtWithPrompt = v;
    emit builtWithPromptChanged();
}

} // namespace zenk

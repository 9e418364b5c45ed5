/*
 * Keeps the shown and loading state around one load at a time. Each open, close and reset raises
 * the generation and replaces the object that owns the requests, so a late answer cannot change
 * the newer state.
 */
#include "integrations/qml/RemoteEnvironmentSheet.h"

#include "sites/SitesViewModel.h"


namespace zenk {

RemoteEnvironmentSheet::RemoteEnvironmentSheet(QObject *parent)
    : QObject(parent)
{
    renewRequests();
}

void RemoteEnvironmentSheet::renewRequests()
{
    delete m_requests;
    m_requests = new QObject(this);
}

void RemoteEnvironmentSheet::open(Load load, SitesViewModel *sites)
{
    m_shown = true;
    m_loading = true;
    const quint64 generation = ++m_generation;
    renewRequests();
    emit changed();
    QPointer<RemoteEnvironmentSheet> self(this);
    QPointer<SitesViewModel> remoteErrors(sites);
    load(RequestOwner(m_requests), [self, remoteErrors, generation](const std::optional<RemoteSiteError> &failure) {
        // Opened as generation 1 and closed as 2, the sheet drops the answer that still carries 1.
        // The sheet itself may be gone, so that is tested first.
        if (!self || self->m_generation != generation)
            return;
        if (failure && remoteErrors)
            remoteErrors->setRemoteError(*failure);
        self->m_loading = false;
        emit self->changed();
    });
}

void RemoteEnvironmentSheet::close()
{
    ++m_generation;
    renewRequests();
    m_shown = false;
    m_loading = false;
    emit changed();
}

void RemoteEnvironmentSheet::reset()
{
    ++m_generation;
    renewRequests();
    m_shown = false;
    m_loading = false;
    emit changed();
}

} // namespace zenk

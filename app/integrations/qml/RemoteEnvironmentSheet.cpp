#include "integrations/qml/RemoteEnvironmentSheet.h"

#include "sites/SitesViewModel.h"

#include <QCoreApplication>
#include <QThreadPool>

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
    QThreadPool::globalInstance()->start([load = std::move(load), self, remoteErrors, generation,
                                          owner = RequestOwner(m_requests)] {
        const std::optional<RemoteSiteError> failure = load(owner);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, remoteErrors, generation, failure] {
            if (!self || self->m_generation != generation)
                return;
            if (failure && remoteErrors)
                remoteErrors->setRemoteError(*failure);
            self->m_loading = false;
            emit self->changed();
        }, Qt::QueuedConnection);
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

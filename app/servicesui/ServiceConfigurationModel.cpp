/*
 * Lets one stored service be edited in place: the typed name, port and auto-start flag are kept
 * beside the record they came from, and hasChanges() is the difference between the two. Text edits
 * go through scheduleCommit(), which waits for a pause, while the switch calls commitNow()
 * directly. Both end in ServiceViewModel::applySettings(), after which the stored record is read
 * back. Changes made to the record elsewhere come in through storedServicesChanged and
 * showService().
 */
#include "servicesui/ServiceConfigurationModel.h"

#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServicesRules.h"

namespace zenk::servicesui {

ServiceConfigurationModel::ServiceConfigurationModel(ServiceViewModel& services, std::unique_ptr<Debouncer> commitDelay,
                                                     QObject* parent)
    : QObject(parent), m_services(services), m_commit(std::move(commitDelay))
{
    // A record that is no longer in the list leaves the fields as they are.
    connect(&m_services, &ServiceViewModel::storedServicesChanged, this, [this] {
        if (!m_record)
            return;
        for (const StoredService& s : m_services.storedServices()) {
            if (s.id == m_record->id) {
                showService(s);
                return;
            }
        }
    });
}

void ServiceConfigurationModel::showService(const std::optional<StoredService>& record)
{
    const bool otherService = !record || !m_record || record->id != m_record->id;
    if (otherService) {
        m_commit->cancel();
        m_record = record;
        m_name = record ? record->name : QString();
        m_port = record ? record->port : QString();
        m_autoStart = record && record->autoStart;
        emit fieldsChanged();
        return;
    }
    // The record changed under the fields: each value that changed is copied in, which
    // leaves nothing to save and so drops a waiting commit of that text.
    const StoredService before = *m_record;
    // The new record must be in place before scheduleCommit(), which compares the fields with it.
    // If the user typed a new name and the store changes the port from 3306 to 3307, the port is
    // replaced, the name stays and its pause starts again.
    m_record = record;
    bool changed = false;
    if (record->name != before.name) {
        m_name = record->name;
        changed = true;
    }
    if (record->port != before.port) {
        m_port = record->port;
        changed = true;
    }
    if (record->autoStart != before.autoStart) {
        m_autoStart = record->autoStart;
        changed = true;
    }
    if (changed) {
        scheduleCommit();
        emit fieldsChanged();
    }
}

bool ServiceConfigurationModel::hasChanges() const
{
    return m_record && (m_name != m_record->name || m_port != m_record->port || m_autoStart != m_record->autoStart);
}

void ServiceConfigurationModel::setName(const QString& text)
{
    if (text == m_name)
        return;
    m_name = text;
    scheduleCommit();
    emit fieldsChanged();
}

void ServiceConfigurationModel::setPort(const QString& text)
{
    const QString digits = portDigits(text);
    if (digits == m_port) {
        // Letters typed into the field: the field shows the digits again.
        if (digits != text)
            emit fieldsChanged();
        return;
    }
    m_port = digits;
    scheduleCommit();
    emit fieldsChanged();
}

void ServiceConfigurationModel::setAutoStart(bool on)
{
    if (on == m_autoStart)
        return;
    m_autoStart = on;
    emit fieldsChanged();
    commitNow();
}

void ServiceConfigurationModel::scheduleCommit()
{
    // Cancelling first restarts the pause at each edit, and also drops a waiting save when a field
    // was emptied or typed back to its stored value.
    m_commit->cancel();
    if (!hasChanges() || m_name.isEmpty() || m_port.isEmpty())
        return;
    m_commit->schedule([this] { commitNow(); });
}

void ServiceConfigurationModel::cancelPending()
{
    m_commit->cancel();
    emit fieldsChanged();
}

void ServiceConfigurationModel::commitNow()
{
    // Return followed by the timer would otherwise save twice. hasChanges() also guarantees that
    // m_record is set for the calls below.
    m_commit->cancel();
    if (!hasChanges() || m_name.isEmpty() || m_port.isEmpty())
        return;
    if (m_services.applySettings(*m_record, m_name, m_port, m_autoStart))
        reloadFromStore();
    emit fieldsChanged();
}

void ServiceConfigurationModel::reloadFromStore()
{
    for (const StoredService& s : m_services.storedServices()) {
        if (s.id == m_record->id) {
            m_record = s;
            m_name = s.name;
            m_port = s.port;
            m_autoStart = s.autoStart;
            return;
        }
    }
}

} // namespace zenk::servicesui

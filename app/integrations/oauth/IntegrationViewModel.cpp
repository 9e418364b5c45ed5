/*
 * Keeps the account list in memory and mirrors it to one property list file. A change is made
 * under the mutex, then announced with integrationsChanged, then written out by save(), which
 * takes its own snapshot of the list. The mutex is not recursive, so it has to be released before
 * the signal and before save(), both of which can lead back to integrations(). Queued changes pass
 * through applySave and applyRemove to the same storeNow and removeNow that direct callers use.
 */
#include "integrations/oauth/IntegrationViewModel.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstdio>

namespace zenk {

namespace {

// Flushes after each line so that it shows at once even when stdout is a pipe or a file and
// therefore buffered.
void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

IntegrationViewModel &IntegrationViewModel::shared()
{
    // Created on first use and never deleted, so no destructor runs during static teardown at
    // exit. The file name is appended directly, so the root path has to end with a separator.
    static IntegrationViewModel *instance =
        new IntegrationViewModel(Paths::configRootPath() + QStringLiteral("integrations.plist"));
    return *instance;
}

IntegrationViewModel::IntegrationViewModel(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    // A load error is only printed here and the list starts empty. Nothing can be connected yet,
    // so the signal load() may emit reaches no one.
    load();
}

QList<Integration> IntegrationViewModel::integrations() const
{
    QMutexLocker lock(&m_mutex);
    return m_integrations;
}

QList<Integration> IntegrationViewModel::integrations(const QString &type) const
{
    QList<Integration> matching;
    // Walks a copied snapshot, so the mutex is not held while comparing and a concurrent change
    // cannot disturb the loop.
    for (const Integration &integration : integrations())
        if (integration.type == type)
            matching.append(integration);
    return matching;
}

std::optional<Integration> IntegrationViewModel::integration(const QUuid &id) const
{
    for (const Integration &integration : integrations())
        if (integration.id == id)
            return integration;
    return std::nullopt;
}

std::optional<QString> IntegrationViewModel::load()
{
    QFile file(m_filePath);
    // A missing file is reported but does not set m_keepUnreadable, as there is nothing to
    // preserve.
    if (!file.exists()) {
        printLine(QStringLiteral("Failed to load integrations: no file at %1").arg(m_filePath));
        return QStringLiteral("no file");
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_keepUnreadable = true;
        printLine(QStringLiteral("Failed to load integrations: %1").arg(file.errorString()));
        return file.errorString();
    }
    // An existing file of zero bytes does not decode either, so it counts as unreadable and is put
    // aside at the next save.
    auto decoded = decodeIntegrations(file.readAll());
    if (!decoded) {
        m_keepUnreadable = true;
        printLine(QStringLiteral("Failed to load integrations: %1").arg(decoded.error()));
        return decoded.error();
    }
    {
        QMutexLocker lock(&m_mutex);
        m_integrations = *decoded;
        m_keepUnreadable = false;
    }
    emit integrationsChanged();
    return std::nullopt;
}

std::optional<QString> IntegrationViewModel::save()
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        const QString error = QStringLiteral("cannot create %1").arg(folder);
        printLine(QStringLiteral("Failed to save integrations: %1").arg(error));
        return error;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (m_keepUnreadable && QFile::exists(m_filePath)) {
        const QString aside = m_filePath + QStringLiteral(".unreadable");
        // QFile::rename does not overwrite an existing target, so an earlier copy must go first;
        // one unreadable file is kept, the latest. If the rename fails, save() stops before
        // writing and the original stays in place.
        QFile::remove(aside);
        if (!QFile::rename(m_filePath, aside)) {
            const QString error = QStringLiteral("cannot keep the unreadable file as %1").arg(aside);
            printLine(QStringLiteral("Failed to save integrations: %1").arg(error));
            return error;
        }
        // Cleared once the file has been moved; otherwise the next save would move the good file
        // written below aside as well.
        m_keepUnreadable = false;
    }
    const auto written = saveToFile(m_filePath, encodeIntegrations(integrations()),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!written) {
        printLine(QStringLiteral("Failed to save integrations: %1").arg(written.error()));
        return written.error();
    }
    return std::nullopt;
}

void IntegrationViewModel::saveIntegration(const Integration &integration)
{
    // The lambda holds its own copy of the record, so the caller's may change or vanish. Even a
    // call from the object's own thread returns before the list has changed.
    QMetaObject::invokeMethod(this, [this, integration] { applySave(integration); }, Qt::QueuedConnection);
}

void IntegrationViewModel::removeIntegration(const Integration &integration)
{
    QMetaObject::invokeMethod(this, [this, integration] { applyRemove(integration); }, Qt::QueuedConnection);
}

void IntegrationViewModel::applySave(const Integration &integration)
{
    storeNow({integration});
}

void IntegrationViewModel::applyRemove(const Integration &integration)
{
    removeNow(integration.id);
}

// Matches by id alone, not with operator==, so a record whose e-mail changed replaces the old one
// instead of being added beside it. If `records` holds the same id twice, the later one wins. The
// batch is applied under one lock, so readers see either none or all of it.
std::optional<QString> IntegrationViewModel::storeNow(const QList<Integration> &records)
{
    {
        QMutexLocker lock(&m_mutex);
        for (const Integration &record : records) {
            auto it = std::find_if(m_integrations.begin(), m_integrations.end(),
                                   [&](const Integration &i) { return i.id == record.id; });
            if (it != m_integrations.end())
                *it = record;
            else
                m_integrations.append(record);
        }
    }
    emit integrationsChanged();
    return save();
}

bool IntegrationViewModel::removeNow(const QUuid &id)
{
    {
        QMutexLocker lock(&m_mutex);
        auto it = std::find_if(m_integrations.begin(), m_integrations.end(),
                               [&](const Integration &i) { return i.id == id; });
        if (it == m_integrations.end())
            return false;
        m_integrations.erase(it);
    }
    emit integrationsChanged();
    // save() returns an error text or nothing, hence the negation. After a failed save the record
    // is still gone from memory.
    return !save().has_value();
}

} // namespace zenk

/*
 * Carries the megabyte limits between the pane's text fields and the configuration files. Typed
 * text waits in a debouncer, is checked and given its unit, and goes out through PhpConfigManager.
 * The field then signals the write, and the model reads the files again and refills its fields.
 * Loading sets a field's text without scheduling a commit, which keeps this circle from writing
 * again.
 */
#include "runtimes/PhpLimitsModel.h"

#include "runtimes/PhpConfigManager.h"

namespace zenk {

std::optional<QString> phpLimitValue(PhpLimit limit, const QString& text)
{
    if (limit == PhpLimit::memory && text == u"-1")
        return text;
    // At most nine digits, so the conversion below can't overflow.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text) {
        // Signs and spaces end here too, so "-1" gives no value for an upload limit.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qlonglong megabytes = text.toLongLong();
    if (megabytes <= 0)
        return std::nullopt;
    // Going through the number drops leading zeros: "0128" becomes 128, then "128M".
    return QString::number(megabytes) + u'M';
}

PhpLimitField::PhpLimitField(PhpLimit limit, std::optional<QString> version, std::unique_ptr<Debouncer> commitDelay,
                             QObject* parent)
    : QObject(parent), m_limit(limit), m_version(std::move(version)), m_commit(std::move(commitDelay))
{
}

void PhpLimitField::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    m_commit->schedule([this] { commitNow(); });
}

void PhpLimitField::load(const QString& value)
{
    // A commit still waiting from earlier typing would otherwise fire after the load.
    m_commit->cancel();
    m_text = value;
    // Kept in written form, so "128" is remembered as "128M" and compares equal in commitNow(). An
    // empty text leaves it empty, and then the next valid value counts as a change.
    m_written = phpLimitValue(m_limit, value).value_or(QString());
    emit textChanged();
}

void PhpLimitField::commitNow()
{
    // Return or a lost focus gets here before the pause ends; the waiting call must not follow.
    m_commit->cancel();
    const auto value = phpLimitValue(m_limit, m_text);
    if (!value || *value == m_written)
        return;
    m_written = *value;
    if (m_limit == PhpLimit::memory) {
        if (m_version)
            PhpConfigManager::setValue(QStringLiteral("memory_limit"), *value, *m_version);
        else
            PhpConfigManager::setValueForAllVersions(QStringLiteral("memory_limit"), *value);
    } else if (m_version) {
        // PHP holds an upload to both limits, since the file travels inside the POST body.
        PhpConfigManager::setValue(QStringLiteral("upload_max_filesize"), *value, *m_version);
        PhpConfigManager::setValue(QStringLiteral("post_max_size"), *value, *m_version);
    } else {
        PhpConfigManager::setValueForAllVersions(QStringLiteral("upload_max_filesize"), *value);
        PhpConfigManager::setValueForAllVersions(QStringLiteral("post_max_size"), *value);
        // Only the field for all versions changes nginx's body limit; a field for one version
        // leaves it alone.
        PhpConfigManager::setNginxDirective(QStringLiteral("client_max_body_size"), *value);
    }
    emit committed();
}

PhpLimitsModel::PhpLimitsModel(std::function<QStringList()> installedVersions, std::function<QString()> defaultVersion,
                               DebouncerFactory timers, QObject* parent)
    : QObject(parent), m_installed(std::move(installedVersions)), m_default(std::move(defaultVersion)), m_timers(std::move(timers))
{
    m_memory = makeField(PhpLimit::memory, std::nullopt);
    m_upload = makeField(PhpLimit::upload, std::nullopt);
}

PhpLimitField* PhpLimitsModel::makeField(PhpLimit limit, std::optional<QString> version)
{
    auto* field = new PhpLimitField(limit, std::move(version), m_timers(PhpLimitField::commitDelayMs), this);
    // After a write the pane shows what the files hold now.
    connect(field, &PhpLimitField::committed, this, &PhpLimitsModel::load, Qt::QueuedConnection);
    return field;
}

void PhpLimitsModel::load()
{
    const auto [memory, upload] = PhpConfigManager::readLimits(m_default());
    m_globalMemory = memory;
    m_globalUpload = upload;
    m_memoryValues.clear();
    m_uploadValues.clear();
    m_versions = m_installed();
    for (const QString& v : m_versions) {
        const auto [m, u] = PhpConfigManager::readLimits(v);
        m_memoryValues.insert(v, m);
        m_uploadValues.insert(v, u);
        // Fields are made once per version and then reused, so pointers the view holds stay valid
        // across loads. Both hashes are filled together, so one check covers both.
        if (!m_memoryOf.contains(v)) {
            m_memoryOf.insert(v, makeField(PhpLimit::memory, v));
            m_uploadOf.insert(v, makeField(PhpLimit::upload, v));
        }
        m_memoryOf.value(v)->load(m);
        m_uploadOf.value(v)->load(u);
    }
    // Must follow the loop, because allMatch() compares the values just collected.
    m_memory->load(allMatch(PhpLimit::memory) ? m_globalMemory : QString());
    m_upload->load(allMatch(PhpLimit::upload) ? m_globalUpload : QString());
    emit loaded();
}

// With a global "128" and versions at "128" and "256" this is false, so the global field is blank.
// With no versions it is true and the global value shows.
bool PhpLimitsModel::allMatch(PhpLimit limit) const
{
    const auto& values = limit == PhpLimit::memory ? m_memoryValues : m_uploadValues;
    const QString& global = limit == PhpLimit::memory ? m_globalMemory : m_globalUpload;
    for (const QString& v : values) {
        if (v != global)
            return false;
    }
    return true;
}

QString PhpLimitsModel::memoryPlaceholder() const
{
    return allMatch(PhpLimit::memory) ? QStringLiteral("Megabytes") : QStringLiteral("multiple");
}

QString PhpLimitsModel::uploadPlaceholder() const
{
    return allMatch(PhpLimit::upload) ? QStringLiteral("Megabytes") : QStringLiteral("multiple");
}

} // namespace zenk

#include "api/DevtoolsDumpStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <pwd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <chrono>
#include <mutex>

namespace zenk {

namespace {

QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~')) return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    const struct passwd* pw = getpwnam(user.toLocal8Bit().constData());
    if (!pw) return path;
    return QString::fromLocal8Bit(pw->pw_dir) + rest;
}

// Resolves symbolic links of the leading part that exists; the rest stays as written.
QString resolveLinks(const QString& absolute)
{
    const QString clean = QDir::cleanPath(absolute);
    QString existing = clean;
    QStringList tail;
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        tail.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) resolved = existing;
    for (const QString& part : std::as_const(tail)) {
        resolved = resolved.endsWith(u'/') ? resolved + part : resolved + u'/' + part;
    }
    return resolved;
}

} // namespace

QString normalizedSitePath(const QString& path)
{
    QString p = path.trimmed();
    if (p.isEmpty()) return {};
    p = expandTilde(p);
    if (!p.startsWith(u'/')) p = QDir::currentPath() + u'/' + p;
    p = resolveLinks(p);
    if (p.size() >= 2 && p.endsWith(u'/')) p.chop(1);
    return p;
}

QString recentNormalizedSitePath(const QString& path)
{
    // Every batch of a page names its site: resolving its links takes a file-system
    // walk, which a busy intake would repeat hundreds of times a second for the same
    // text. A resolution serves for a second; a relinked site is seen after that.
    using Clock = std::chrono::steady_clock;
    struct Resolved {
        QString normalized;
        Clock::time_point at;
    };
    static std::mutex lock;
    static QHash<QString, Resolved>* cache = new QHash<QString, Resolved>;   // never destroyed: used up to exit
    const auto now = Clock::now();
    {
        std::lock_guard guard(lock);
        const auto it = cache->constFind(path);
        if (it != cache->constEnd() && now - it->at < std::chrono::seconds(1)) return it->normalized;
    }
    const QString normalized = normalizedSitePath(path);
    std::lock_guard guard(lock);
    if (cache->size() >= 256) cache->clear();
    cache->insert(path, Resolved{normalized, now});
    return normalized;
}

QJsonObject makeDumpsStatusMessage(bool enabled, double minimumQueryDurationSeconds, bool preserveLogs)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("dumps.status")},
                       {QStringLiteral("enabled"), enabled},
                       {QStringLiteral("minQueryDuration"), minimumQueryDurationSeconds * 1000},
                       {QStringLiteral("preserveLogs"), preserveLogs}};
}

DevtoolsDumpStore& DevtoolsDumpStore::shared()
{
    static DevtoolsDumpStore store;
    return store;
}

QList<std::optional<QPair<QString, QJsonObject>>> DevtoolsDumpStore::record(const QList<QJsonObject>& dumps,
                                                                           bool isWebRequest, bool keepStudioFeed)
{
    QList<QJsonObject> copies = dumps;
    return recordInPlace(copies, isWebRequest, keepStudioFeed);
}

DevtoolsDumpStore::Filing DevtoolsDumpStore::filingOf(const QJsonObject& dump)
{
    const QJsonValue path = dump.value(QLatin1String("site_path"));
    const QJsonValue rid = dump.value(QLatin1String("request_id"));
    return Filing{recentNormalizedSitePath(path.isString() ? path.toString() : QString()),
                  rid.isString() ? rid.toString() : QString()};
}

DevtoolsDumpStore::Filing DevtoolsDumpStore::prepareFiling(QJsonObject& dump)
{
    Filing filing = filingOf(dump);
    if (filing.sitePath.isEmpty()) return filing;
    const auto member = dump.insert(QStringLiteral("id"), QString());
    filing.idIndex = member - dump.begin();
    return filing;
}

DevtoolsDumpStore::ParsedDump DevtoolsDumpStore::parseForFiling(const QByteArray& utf8)
{
    ParsedDump parsed;
    // Adding "id" to an object Qt's reader has made costs a conversion of the member and a
    // move of the object's data, on every dump of every page. A dump whose text opens on a
    // member gets an empty "id" written first into its text instead, and the reader makes
    // room for it. The text is valid exactly when the original is (a member is put before
    // the first one), and a dump's own "id" comes later, so it is the one the reader keeps.
    if (utf8.size() < 2 || utf8.at(0) != '{' || utf8.at(1) != '"') {
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return parsed;
        QJsonObject dump = doc.object();
        doc = QJsonDocument();   // the object is then the only holder of its data: changed in place
        parsed.filing = prepareFiling(dump);
        parsed.object = std::move(dump);
        return parsed;
    }
    static constexpr std::string_view member = "{\"id\":\"\",";
    QByteArray text;
    text.reserve(utf8.size() + qsizetype(member.size()) - 1);
    text.append(member.data(), qsizetype(member.size())).append(utf8.constData() + 1, utf8.size() - 1);
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return parsed;
    QJsonObject dump = doc.object();
    doc = QJsonDocument();
    parsed.filing = filingOf(dump);
    const auto id = dump.find(QLatin1String("id"));
    const QJsonValue value = id.value();
    const bool empty = value.isString() && value.toString().isEmpty();
    if (!parsed.filing.sitePath.isEmpty()) {
        // Kept: its "id" is empty until the store numbers it, as prepareFiling leaves it.
        if (!empty) id.value() = QString();
        parsed.filing.idIndex = id - dump.begin();
    } else if (empty) {
        // Not kept, and the "id" is the one written in unless the dump has an empty one of
        // its own: that takes its quoted name or a \u escape spelling it. Without either the
        // member is removed; with one the text is read as it came (a leading space, which
        // the reader skips, keeps it off this path).
        const auto holds = [&utf8](std::string_view part) {
            return memmem(utf8.constData(), size_t(utf8.size()), part.data(), part.size()) != nullptr;
        };
        if (holds("\"id\"") || holds("\\u")) return parseForFiling(QByteArray(" ") + utf8);
        dump.erase(id);
    }
    parsed.object = std::move(dump);
    return parsed;
}

QList<std::optional<QPair<QString, QJsonObject>>> DevtoolsDumpStore::recordInPlace(QList<QJsonObject>& dumps,
                                                                                  bool isWebRequest, bool keepStudioFeed)
{
    QList<Filing> filings;
    filings.reserve(dumps.size());
    for (const QJsonObject& dump : std::as_const(dumps)) filings.append(filingOf(dump));
    return recordInPlace(dumps, filings, isWebRequest, keepStudioFeed);
}

QList<std::optional<QPair<QString, QJsonObject>>> DevtoolsDumpStore::recordInPlace(QList<QJsonObject>& dumps,
                                                                                  const QList<Filing>& filings,
                                                                                  bool isWebRequest, bool keepStudioFeed,
                                                                                  QList<QJsonObject>* retired)
{
    Q_ASSERT(filings.size() == dumps.size());
    QList<std::optional<QPair<QString, QJsonObject>>> results;
    results.reserve(dumps.size());
    std::lock_guard lock(m_lock);
    for (qsizetype i = 0; i < dumps.size(); ++i) {
        results.append(i < filings.size() ? append(dumps[i], filings.at(i), retired, isWebRequest, keepStudioFeed) : std::nullopt);
    }
    return results;
}

std::optional<QPair<QString, QJsonObject>> DevtoolsDumpStore::append(QJsonObject& dump, const Filing& filing,
                                                                     QList<QJsonObject>* retired, bool isWebRequest,
                                                                     bool keepStudioFeed)
{
    const QString& sitePath = filing.sitePath;
    const QString& requestID = filing.requestID;
    if (sitePath.isEmpty()) return std::nullopt;
    const quint64 seq = ++m_sequence;
    const QString id = u'd' + QString::number(seq);
    if (filing.idIndex >= 0 && filing.idIndex < dump.size()) {
        auto member = dump.begin() + filing.idIndex;
        if (member.key() == QLatin1String("id")) member.value() = id;
        else dump.insert(QStringLiteral("id"), id);
    } else {
        dump.insert(QStringLiteral("id"), id);
    }
    SiteBuffer& buffer = m_buffers[sitePath];
    if (isWebRequest) {
        if (!keepStudioFeed && !buffer.lastRequestID.isEmpty() && requestID != buffer.lastRequestID) {
            buffer.studioStart = seq;
        }
        buffer.lastRequestID = requestID;
    }
    buffer.entries.append(Entry{seq, dump});
    while (buffer.entries.size() > maxPerSite) {
        if (retired) retired->append(std::move(buffer.entries.first().dump));
        buffer.entries.removeFirst();
    }
    return QPair<QString, QJsonObject>(sitePath, dump);
}

QList<QJsonObject> DevtoolsDumpStore::entries(const QString& sitePath) const
{
    return collect(sitePath, false);
}

QList<QJsonObject> DevtoolsDumpStore::studioEntries(const QString& sitePath) const
{
    return collect(sitePath, true);
}

QList<QJsonObject> DevtoolsDumpStore::collect(const QString& sitePath, bool sinceStudioStart) const
{
    const QString key = normalizedSitePath(sitePath);
    QList<QJsonObject> out;
    if (key.isEmpty()) return out;
    std::lock_guard lock(m_lock);
    auto it = m_buffers.constFind(key);
    if (it == m_buffers.constEnd()) return out;
    for (const Entry& e : it->entries) {
        if (!sinceStudioStart || e.sequence >= it->studioStart) out.append(e.dump);
    }
    return out;
}

QList<QJsonObject> DevtoolsDumpStore::allEntries() const
{
    QList<Entry> all;
    {
        std::lock_guard lock(m_lock);
        for (const SiteBuffer& b : m_buffers) all.append(b.entries);
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
    QList<QJsonObject> out;
    out.reserve(all.size());
    for (const Entry& e : all) out.append(e.dump);
    return out;
}

void DevtoolsDumpStore::clear(const QString& sitePath)
{
    const QString key = normalizedSitePath(sitePath);
    if (key.isEmpty()) return;
    std::lock_guard lock(m_lock);
    m_buffers.remove(key);
}

void DevtoolsDumpStore::clearAll()
{
    std::lock_guard lock(m_lock);
    m_buffers.clear();
}

void DevtoolsDumpStore::resetStudioFeed(const QString& sitePath)
{
    const QString key = normalizedSitePath(sitePath);
    if (key.isEmpty()) return;
    std::lock_guard lock(m_lock);
    auto it = m_buffers.find(key);
    if (it != m_buffers.end()) it->studioStart = m_sequence + 1;
}

quint64 DevtoolsDumpStore::sequence() const
{
    std::lock_guard lock(m_lock);
    return m_sequence;
}

quint64 DevtoolsDumpStore::reserveSequence()
{
    std::lock_guard lock(m_lock);
    return ++m_sequence;
}

QStringList DevtoolsDumpStore::sitePaths() const
{
    QStringList paths;
    {
        std::lock_guard lock(m_lock);
        paths = m_buffers.keys();
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace zenk

/*
 * Looks up the marker in the tail of a compiled view and remembers the answer per file path. An
 * entry holds as long as the file's modification time is unchanged. One mutex guards the cache for
 * both methods, and it stays held while the file is read.
 */
#include "capture/insights/CompiledViewSources.h"

#include "capture/insights/SourceLocations.h"

#include <QFile>
#include <QFileInfo>

namespace zenk {

std::optional<QString> CompiledViewSources::source(const QString& siteRoot, const QString& file)
{
    QString root = siteRoot;
    root.replace(u'\\', u'/');
    const QString path = (file.startsWith(u'/') || isDriveLetterPath(file)) ? file : root + u'/' + file;
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) return std::nullopt;

    std::lock_guard lock(m_lock);
    const auto cached = m_cache.constFind(path);
    // An empty result is cached too, so a file without a marker is not read again until it
    // changes.
    if (cached != m_cache.constEnd() && cached->modified == modified) return cached->source;

    std::optional<QString> result;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const qint64 size = f.size();
        // A 10000-byte file is read from offset 5904, a file under 4096 bytes from 0.
        if (f.seek(std::max<qint64>(0, size - tailBytes))) {
            const QByteArray tail = f.readAll();
            if (const auto marker = compiledViewSourcePath(QString::fromUtf8(tail))) {
                const FileLine split = splitFileLine(*marker);
                QString viewPath = split.file;
                viewPath.replace(u'\\', u'/');
                QString text = relativeToSitePath(viewPath, siteRoot);
                if (split.line) text += u':' + *split.line;
                result = text;
            }
        }
    }
    // Tested before the insert, so the map can reach 2001 entries before it is emptied.
    if (m_cache.size() > maxEntries) m_cache.clear();
    m_cache.insert(path, Entry{modified, result});
    return result;
}

int CompiledViewSources::cachedCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_cache.size());
}

} // namespace zenk

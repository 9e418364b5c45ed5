#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace zenk {

// Maps a compiled template view back to the view it was compiled from, by the marker
// the framework writes at the end of every compiled view. Reads at most the file's
// last 4096 bytes, once per modification; the cache starts over past 2000 entries.
class CompiledViewSources {
public:
    static constexpr qint64 tailBytes = 4096;
    static constexpr int maxEntries = 2000;

    // The view's "path[:line]" relative to the site root, or nothing.
    std::optional<QString> source(const QString& siteRoot, const QString& file);

    int cachedCount() const;

private:
    struct Entry {
        QDateTime modified;
        std::optional<QString> source;
    };
    mutable std::mutex m_lock;
    QHash<QString, Entry> m_cache;
};

} // namespace zenk

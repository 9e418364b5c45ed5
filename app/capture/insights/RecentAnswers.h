#pragma once

#include <QHash>
#include <QString>

#include <utility>

namespace zenk {

// The answer to a pure question about one text, kept in `recent` (a thread's own map) for
// the next time it is asked. Every unit a page closes asks about the same few texts
// (statements, places, paths), each page in a unit of its own, so the answers for recent
// texts are kept for the thread's next units. Bounded: past 512 texts the map starts
// again; a text longer than 4,096 characters is worked out each time rather than held on to.
template <typename Answer, typename Work>
Answer recentAnswer(QHash<QString, Answer>& recent, const QString& text, Work&& work)
{
    static constexpr qsizetype maxKept = 512;
    static constexpr qsizetype maxKeptText = 4096;
    if (text.size() > maxKeptText) return std::forward<Work>(work)(text);
    const auto it = recent.constFind(text);
    if (it != recent.constEnd()) return it.value();
    Answer answer = std::forward<Work>(work)(text);
    if (recent.size() >= maxKept) recent.clear();
    recent.insert(text, answer);
    return answer;
}

} // namespace zenk

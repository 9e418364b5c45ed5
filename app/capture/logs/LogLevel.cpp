/*
 * Derives ranks, colours, order and minimum-level sets from one ordered table of level names.
 * levelRank() is the only lookup, and the other rules build on the number it returns, so a change
 * to the table's order shifts them all.
 */
#include "capture/logs/LogLevel.h"

#include "capture/logs/LogRecords.h"

#include <QStringList>

namespace zenk {

namespace {

// The position in this list is the rank. The colour cases and the limit in isErrorOrWorse() are
// written as numbers and must be changed along with it.
const QStringList& rankedLevels()
{
    static const QStringList levels{QStringLiteral("EMERGENCY"), QStringLiteral("ALERT"), QStringLiteral("CRITICAL"),
                                    QStringLiteral("ERROR"),     QStringLiteral("WARNING"), QStringLiteral("NOTICE"),
                                    QStringLiteral("INFO"),      QStringLiteral("DEBUG")};
    return levels;
}

} // namespace

int levelRank(const QString& level)
{
    const qsizetype index = rankedLevels().indexOf(level.toUpper());
    // One past the last rank, 7, so unknown names sort after DEBUG.
    return index < 0 ? 8 : int(index);
}

QString levelColor(const QString& level)
{
    switch (levelRank(level)) {
    case 0:
    case 1:
    case 2:
    case 3:
        return QStringLiteral("red");
    case 4:
        return QStringLiteral("orange");
    case 5:
    case 6:
        return QStringLiteral("blue");
    default:
        return QStringLiteral("gray");
    }
}

bool isErrorOrWorse(const QString& level)
{
    return levelRank(level) <= 3;
}

QString capitalizedLevel(const QString& level)
{
    QString out = level.toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        // Digits belong to a word and other signs end it: "my_level2b" becomes "My_Level2b".
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

QStringList levelsAtLeast(const QString& level)
{
    const QString name = level.trimmed().toUpper();
    if (name.isEmpty())
        return {};
    const int rank = levelRank(name);
    if (rank >= int(rankedLevels().size()))
        return {name};
    // "warning" has rank 4, so the first five names are taken. Sorting then turns severity order
    // into text order: ALERT, CRITICAL, EMERGENCY, ERROR, WARNING.
    QStringList levels = rankedLevels().mid(0, rank + 1);
    levels.sort();
    return levels;
}

bool levelCountBefore(const LevelCount& a, const LevelCount& b)
{
    const int ra = levelRank(a.level);
    const int rb = levelRank(b.level);
    if (ra != rb)
        return ra < rb;
    return a.level < b.level;
}

} // namespace zenk

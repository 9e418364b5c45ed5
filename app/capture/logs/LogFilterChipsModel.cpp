/*
 * Turns the viewer model's level counts and exclude patterns into a flat list of chips, and turns
 * a press on a chip back into a change of that model. The chips are a snapshot that rebuild()
 * takes anew whenever the counts, the chosen levels or the patterns change, while the active state
 * is read live from the model. Presses never edit the chips directly: they call the model's
 * setters, and the model's signals bring the new state back here. Grouping is passed through in
 * both directions and has no chip.
 */
#include "capture/logs/LogFilterChipsModel.h"

#include "capture/logs/LogLevel.h"
#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"

namespace zenk {

LogFilterChipsModel::LogFilterChipsModel(LogViewerViewModel& model, QObject* parent)
    : QAbstractListModel(parent), m_model(model)
{
    for (auto signal : {&LogViewerViewModel::levelCountsChanged, &LogViewerViewModel::selectedLevelsChanged,
                        &LogViewerViewModel::excludePatternsChanged})
        connect(&m_model, signal, this, &LogFilterChipsModel::rebuild);
    // Forwarded without a rebuild, because no chip depends on grouping.
    connect(&m_model, &LogViewerViewModel::groupDuplicatesChanged, this, &LogFilterChipsModel::groupDuplicatesChanged);
    rebuild();
}

void LogFilterChipsModel::rebuild()
{
    beginResetModel();
    m_chips.clear();
    // The "All" chip shows the sum over the levels, so ERROR 3 and INFO 5 give 8. It has to be
    // known before the first chip is appended, hence two passes over the counts.
    qint64 all = 0;
    for (const LevelCount& count : m_model.levelCounts())
        all += count.count;
    m_chips.append({QStringLiteral("all"), QString(), all});
    for (const LevelCount& count : m_model.levelCounts())
        m_chips.append({QStringLiteral("level"), count.level, count.count});
    for (const QString& pattern : m_model.excludePatterns())
        m_chips.append({QStringLiteral("exclude"), pattern, 0});
    endResetModel();
}

int LogFilterChipsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_chips.size());
}

QVariant LogFilterChipsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_chips.size())
        return {};
    const Chip& chip = m_chips.at(index.row());
    const bool all = chip.kind == QLatin1String("all");
    const bool level = chip.kind == QLatin1String("level");
    switch (role) {
    case KindRole:
        return chip.kind;
    case TitleRole:
        return all ? QStringLiteral("All") : level ? capitalizedLevel(chip.text) : chip.text;
    case CountTextRole:
        // A hidden pattern's chip ends in the cross that shows its entries again.
        return all || level ? QString::number(chip.count) : QStringLiteral("\u00D7");
    case ColorRole:
        return level ? levelColor(chip.text) : QString();
    case ActiveRole:
        // No chosen level means no level filter, so an empty set lights "All". Exclude chips fall
        // through to false and are never active.
        return all ? m_model.selectedLevels().isEmpty() : level && m_model.selectedLevels().contains(chip.text);
    case HelpTextRole:
        return chip.kind == QLatin1String("exclude")
                   ? QStringLiteral("Hidden: \u201C") + chip.text + QStringLiteral("\u201D \u2014 click to show these entries again")
                   : QString();
    case GlyphRole:
        return chip.kind == QLatin1String("exclude") ? logview::symbolGlyph(QStringLiteral("eye.slash")) : QString();
    }
    return {};
}

QHash<int, QByteArray> LogFilterChipsModel::roleNames() const
{
    return {{KindRole, "kind"},     {TitleRole, "title"},       {CountTextRole, "countText"}, {ColorRole, "chipColor"},
            {ActiveRole, "active"}, {HelpTextRole, "helpText"}, {GlyphRole, "glyph"}};
}

bool LogFilterChipsModel::groupDuplicates() const
{
    return m_model.groupDuplicates();
}

QString LogFilterChipsModel::groupGlyph() const
{
    return logview::symbolGlyph(QStringLiteral("rectangle.compress.vertical"));
}

void LogFilterChipsModel::press(int index)
{
    if (index < 0 || index >= m_chips.size())
        return;
    // A copy, not a reference: the calls below can set off rebuild(), which clears m_chips while
    // the chip's text is still in use.
    const Chip chip = m_chips.at(index);
    if (chip.kind == QLatin1String("all")) {
        m_model.setSelectedLevels({});
    } else if (chip.kind == QLatin1String("level")) {
        // Levels add up instead of replacing each other. With ERROR chosen, pressing INFO gives
        // both, and pressing ERROR again leaves INFO. Taking out the last one leaves the empty
        // set, the same state as pressing "All".
        QSet<QString> levels = m_model.selectedLevels();
        if (levels.contains(chip.text))
            levels.remove(chip.text);
        else
            levels.insert(chip.text);
        m_model.setSelectedLevels(levels);
    } else {
        m_model.removeExcludePattern(chip.text);
    }
}

void LogFilterChipsModel::toggleGrouping()
{
    m_model.setGroupDuplicates(!m_model.groupDuplicates());
}

} // namespace zenk

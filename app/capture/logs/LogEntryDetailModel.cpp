/*
 * Keeps a copy of the selected log entry and computes what the detail pane shows from it whenever
 * a property is read. Signals of the view model refresh the copy and then announce the change, and
 * without an entry the getters return empty values. The copy, send and open actions go out through
 * the window's services. Two independent flags hold the copy confirmations, which a timer switches
 * off again.
 */
#include "capture/logs/LogEntryDetailModel.h"

#include "capture/logs/LogLevel.h"
#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "capture/logs/LogWindowServices.h"
#include "capture/logs/StackFrame.h"

#include <QTimer>
#include <QVariantMap>

namespace zenk {

LogEntryDetailModel::LogEntryDetailModel(LogViewerViewModel& model, LogWindowModel& window, QObject* parent)
    : QObject(parent), m_model(model), m_window(window)
{
    // A site change runs the full update, while a change to the list of sites just makes the view
    // read the properties again, as origin and frames are worked out with the selected site.
    connect(&m_model, &LogViewerViewModel::selectedLogEntryChanged, this, &LogEntryDetailModel::update);
    connect(&m_model, &LogViewerViewModel::selectedSiteChanged, this, &LogEntryDetailModel::update);
    connect(&m_model, &LogViewerViewModel::sitesChanged, this, &LogEntryDetailModel::entryChanged);
    // Picks up a selection that was made before this object existed, for which no signal will
    // come.
    update();
}

void LogEntryDetailModel::update()
{
    const std::optional<LogEntry>& shown = m_model.selectedLogEntry();
    // The ids must be compared before m_entry is overwritten. A refresh that brings the same id
    // keeps the "Copied" confirmation, whereas a new entry or an emptied selection clears it.
    const bool otherEntry = !m_entry || !shown || m_entry->id != shown->id;
    m_entry = shown;
    if (otherEntry)
        setJustCopied(false);  // the Markdown confirmation runs out on its own
    emit entryChanged();
}

QString LogEntryDetailModel::levelText() const
{
    return m_entry ? capitalizedLevel(m_entry->level) : QString();
}

QString LogEntryDetailModel::levelColor() const
{
    // The qualifier is needed because the member function of the same name hides the free one.
    return m_entry ? zenk::levelColor(m_entry->level) : QString();
}

QString LogEntryDetailModel::datetime() const
{
    return m_entry ? m_entry->datetime : QString();
}

QString LogEntryDetailModel::headline() const
{
    return m_entry ? m_entry->messageKey() : QString();
}

QString LogEntryDetailModel::originDisplay() const
{
    return m_entry ? m_entry->originDisplay(m_model.selectedSite()).value_or(QString()) : QString();
}

bool LogEntryDetailModel::originCanOpen() const
{
    return m_entry && m_entry->originTarget().has_value();
}

QVariantList LogEntryDetailModel::frameGroups() const
{
    QVariantList groups;
    if (!m_entry)
        return groups;
    for (const StackFrameGroup& group : StackFrameGroup::groups(m_entry->stackFrames(m_model.selectedSite()))) {
        QVariantList frames;
        for (const StackFrame& frame : group.frames) {
            // Missing optional values become empty strings for the view. A frame can be opened
            // when it has both an absolute path and a location, and openFrame turns an empty line
            // back into "no line".
            frames.append(QVariantMap{{"number", QStringLiteral("#") + QString::number(frame.id)},
                                      {"call", frame.call},
                                      {"location", frame.location.value_or(QString())},
                                      {"emphasized", !frame.isCollapsible},
                                      {"canOpen", frame.absolutePath.has_value() && frame.location.has_value()},
                                      {"path", frame.absolutePath.value_or(QString())},
                                      {"line", frame.line.value_or(QString())}});
        }
        const bool collapsed = group.kind == StackFrameGroup::Kind::Collapsed;
        // The count text is filled for collapsed groups alone, but the frames are included either
        // way, so the view can unfold a group without asking again.
        groups.append(QVariantMap{{"collapsed", collapsed},
                                  {"countText", collapsed ? logview::collapsedFramesText(group.frames.size()) : QString()},
                                  {"frames", frames}});
    }
    return groups;
}

QVariantList LogEntryDetailModel::contextRows() const
{
    QVariantList rows;
    if (!m_entry)
        return rows;
    for (const logview::ContextRow& row : logview::contextRows(m_entry->contextData)) {
        rows.append(QVariantMap{{"key", row.key},
                                {"container", row.isContainer},
                                {"value", row.valueText},
                                {"searchable", row.searchable},
                                {"searchHelp", row.searchHelp}});
    }
    return rows;
}

QString LogEntryDetailModel::rawEntry() const
{
    return m_entry ? m_entry->stringContext : QString();
}

QString LogEntryDetailModel::copyGlyph() const
{
    return logview::symbolGlyph(m_justCopied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
}

QString LogEntryDetailModel::markdownGlyph() const
{
    return logview::symbolGlyph(m_justCopiedMarkdown ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"));
}

bool LogEntryDetailModel::canSendToStudio() const
{
    return logview::canSendToStudio(m_model, m_window.services());
}

// Signals real changes only, so a timer that fires after the flag was already cleared causes no
// needless refresh.
void LogEntryDetailModel::setJustCopied(bool value)
{
    if (m_justCopied == value)
        return;
    m_justCopied = value;
    emit copyStateChanged();
}

void LogEntryDetailModel::setJustCopiedMarkdown(bool value)
{
    if (m_justCopiedMarkdown == value)
        return;
    m_justCopiedMarkdown = value;
    emit copyStateChanged();
}

void LogEntryDetailModel::copy()
{
    if (!m_entry)
        return;
    // Copies the entry's raw text, which is separate from the Markdown rendering that copyMarkdown
    // produces.
    m_window.services().copyText(m_entry->rawText());
    setJustCopied(true);
    // Every click schedules its own reset.
    QTimer::singleShot(confirmationMs, this, [this] { setJustCopied(false); });
}

void LogEntryDetailModel::copyMarkdown()
{
    if (!m_entry)
        return;
    m_window.services().copyText(logview::studioEntryMarkdown(*m_entry, m_model));
    setJustCopiedMarkdown(true);
    // With clicks at 0 and 1000 ms the label returns to normal at 1500 ms, and the second timer at
    // 2500 ms finds the flag already off. Passing this object as context cancels the call if the
    // model is destroyed first.
    QTimer::singleShot(confirmationMs, this, [this] { setJustCopiedMarkdown(false); });
}

void LogEntryDetailModel::fixWithAI()
{
    if (m_entry)
        logview::sendEntryToStudio(*m_entry, m_model, m_window.services());
}

void LogEntryDetailModel::openOrigin()
{
    if (!m_entry)
        return;
    // An entry without an origin target is ignored, the same condition that originCanOpen reports
    // to the view.
    if (const auto target = m_entry->originTarget())
        m_window.services().openInEditor(target->path, target->line);
}

// Takes path and line as frameGroups handed them out. A path that does not begin with a slash is
// ignored, which includes the empty path of a frame without an absolute one.
void LogEntryDetailModel::openFrame(const QString& path, const QString& line)
{
    if (!path.startsWith(QLatin1Char('/')))
        return;
    m_window.services().openInEditor(path, line.isEmpty() ? std::nullopt : std::optional<QString>(line));
}

void LogEntryDetailModel::searchFor(const QString& value)
{
    // The toolbar's text and the view model's search are set separately, so both must receive the
    // value for the field to match the search in effect.
    m_window.setToolbarSearchText(value);
    m_model.setSearchText(value);
}

} // namespace zenk

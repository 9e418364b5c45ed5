/*
 * Turns the view model's state into the texts and choices the log window draws. statusCounts and
 * contentInputs copy what is needed out of LogViewerViewModel into plain structs, and statusText
 * and contentState decide from those structs alone, so their rules can be run without a model. The
 * site helpers share samePath as their notion of equal paths, and studioEntryMarkdown goes through
 * them to name the selected site. Nothing changes between calls except the date todayText reads
 * from the clock; the statics are constant lookup tables.
 */
#include "capture/logs/LogViewText.h"

#include "capture/logs/LogViewerViewModel.h"

#include <QDate>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace zenk::logview {

// The order of the branches is their precedence: a search wins over a pending count, and a pending
// count over the plain timeline wording. With searching, counting and timeline all set, 7 fetched
// and 1 file, the text is "7 results across 1 file".
QString statusText(const StatusCounts& c)
{
    QString text;
    if (c.searching) {
        text = QStringLiteral("%1 results across %2 file").arg(c.fetched).arg(c.files);
        if (c.files != 1)
            text += QLatin1Char('s');
    } else if (c.counting) {
        // The total is not known yet: a number in its place would be wrong.
        text = c.timeline ? QStringLiteral("newest %1 entries across %2 files \u00B7 counting\u2026").arg(c.fetched).arg(c.files)
                          : QStringLiteral("newest %1 entries \u00B7 counting\u2026").arg(c.fetched);
    } else if (c.timeline) {
        // Each arg() fills the lowest-numbered marker still left, so the calls have to follow the
        // order %1, %2, %3.
        text = QStringLiteral("newest %1 of %2 entries across %3 files").arg(c.fetched).arg(c.total).arg(c.files);
    } else if (c.fetched < c.total) {
        // A complete list falls through to the shorter form: 120 fetched of 120 reads "120
        // entries".
        text = QStringLiteral("%1 of %2 entries").arg(c.fetched).arg(c.total);
    } else {
        text = QStringLiteral("%1 entries").arg(c.total);
    }
    const QString separator = QStringLiteral(" \u00B7 ");
    // rows is counted after the exclude patterns are applied, so hidden entries lower it too: 10
    // fetched, 2 hidden and no duplicates give "8 unique · 2 hidden".
    if (c.grouping && c.rows < c.fetched)
        text += separator + QString::number(c.rows) + QStringLiteral(" unique");
    if (c.hidden > 0)
        text += separator + QString::number(c.hidden) + QStringLiteral(" hidden");
    return text;
}

// The values are matched to the fields of StatusCounts by position, and several neighbours share a
// type, so a swapped pair would still compile. rows() and hiddenCount() each walk the fetched
// entries on every call.
StatusCounts statusCounts(const LogViewerViewModel& model)
{
    return {model.fetchedLogs().size(), model.total(), model.logFiles().size(), !model.searchText().isEmpty(),
            model.timelineMode(), model.groupDuplicates(), model.rows().size(), model.hiddenCount(),
            model.isCountingEntries()};
}

// A missing file decides first, then loading, then entries, and what is left is an empty result
// whose reason picks the text.
ContentState contentState(const ContentInputs& in)
{
    ContentState state;
    const QString noFile = QStringLiteral("No Log File Selected");
    const QString noFileSymbol = QStringLiteral("doc.text.magnifyingglass");
    if (!in.hasFile) {
        state.kind = ContentKind::NoFile;
        state.empty = {noFileSymbol, noFile,
                       in.sitesEmpty ? QStringLiteral("None of your sites have log files yet.")
                                     : QStringLiteral("Choose a site from the sidebar to browse its log files.")};
        return state;
    }
    // Set before the kind is chosen, so the bar can accompany Progress and Empty as well as
    // Entries.
    state.showFilterBar = in.hasLevelCounts;
    // Progress needs an empty list: a reread while older entries are shown stays with Entries and
    // does not blank the pane.
    if (in.isLoadingEntries && in.fetchedEmpty) {
        state.kind = ContentKind::Progress;
    } else if (!in.fetchedEmpty) {
        state.kind = ContentKind::Entries;
    } else {
        state.kind = ContentKind::Empty;
        // When a search and a level filter are both active, the text speaks of the search.
        if (!in.searchText.isEmpty())
            state.empty = {QStringLiteral("magnifyingglass"), QStringLiteral("No Results for \u201C") + in.searchText + QStringLiteral("\u201D"),
                           QStringLiteral("Check the spelling or try a different search.")};
        else if (in.levelsSelected)
            state.empty = {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("No Matching Entries"),
                           QStringLiteral("No log entries match the selected levels.")};
        else
            state.empty = {QStringLiteral("doc.text"), QStringLiteral("No Log Entries"),
                           QStringLiteral("Entries will appear here as soon as they are written to this log file.")};
    }
    return state;
}

// Filled by position, like statusCounts. hasFile looks at the selected file alone, so the timeline
// mode has no say in it.
ContentInputs contentInputs(const LogViewerViewModel& model)
{
    return {model.selectedLogFile().has_value(), model.sites().isEmpty(), model.isLoadingEntries(),
            model.fetchedLogs().isEmpty(), model.searchText(), !model.selectedLevels().isEmpty(),
            !model.levelCounts().isEmpty()};
}

QString timeLabel(const QString& datetime, const QString& today)
{
    // Ten characters of date and one separator are cut: "yyyy-MM-dd 12:30:00" becomes "12:30:00".
    // A text of 11 characters or fewer has nothing behind the separator and stays whole, so the
    // label cannot turn out empty.
    if (datetime.size() > 11 && datetime.left(10) == today)
        return datetime.mid(11);
    return datetime;
}

// timeLabel compares this text with the first ten characters of an entry's time, so the format has
// to stay the same as theirs.
QString todayText()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

QString fileSizeText(float mebibytes)
{
    // The unit is chosen before rounding, so 0.9999 reads "1024 KB", and 0.0004 (about 0.41 KB)
    // reads "0 KB".
    if (mebibytes >= 1.0f)
        return QString::asprintf("%.1f MB", double(mebibytes));
    return QString::asprintf("%.0f KB", double(mebibytes) * 1024.0);
}

QString countText(qint64 count)
{
    return count >= 2 ? QString::number(count) + QStringLiteral("\u00D7") : QString();
}

bool samePath(const QString& a, const QString& b)
{
    // One slash is taken off, not a run of them: "/a/" equals "/a", but "/a//" does not. Case
    // counts, and links are not followed here.
    auto trimmed = [](const QString& p) { return p.endsWith(QLatin1Char('/')) ? p.chopped(1) : p; };
    return trimmed(a) == trimmed(b);
}

// The plain path is tried first, so the link is resolved just for sites that do not match
// directly. A site without a link target does not match.
bool siteMatches(KestroSite& site, const QString& selectedSite)
{
    if (samePath(site.path(), selectedSite))
        return true;
    const auto linked = site.resolveLinkedPath();
    return linked && samePath(*linked, selectedSite);
}

QList<KestroSitePtr> filteredSites(const QList<KestroSitePtr>& sites, const QString& filter)
{
    if (filter.isEmpty())
        return sites;
    // The needle is folded once, and each name is folded the same way before the search. The
    // entries of the list have to be non-null here.
    const QString needle = filter.toCaseFolded();
    QList<KestroSitePtr> out;
    for (const KestroSitePtr& site : sites) {
        if (site->site().toCaseFolded().contains(needle))
            out.append(site);
    }
    return out;
}

// Null entries of the list are skipped, and the result is null when nothing matches, so callers
// have to test it. If a folder and a link to it are both listed, the earlier one wins.
KestroSitePtr selectedSiteRecord(const LogViewerViewModel& model)
{
    for (const KestroSitePtr& site : model.sites()) {
        if (site && siteMatches(*site, model.selectedSite()))
            return site;
    }
    return nullptr;
}

bool isSearchableContextKey(const QString& key)
{
    static const QStringList keys{QStringLiteral("requestid"), QStringLiteral("traceid"), QStringLiteral("correlationid"),
                                  QStringLiteral("xrequestid"), QStringLiteral("jobid"), QStringLiteral("batchid"),
                                  QStringLiteral("sessionid")};
    // Spellings are brought to one form before the lookup: "X-Request-Id" becomes "x-request-id"
    // and then "xrequestid". A new name in the list has to be lower case without "_" and "-", or
    // it can't match.
    QString normal = key.toLower();
    normal.remove(QLatin1Char('_'));
    normal.remove(QLatin1Char('-'));
    return keys.contains(normal);
}

QList<ContextRow> contextRows(const QJsonObject& context)
{
    QStringList keys = context.keys();
    std::sort(keys.begin(), keys.end());  // plain UTF-16 order: upper case before lower case
    QList<ContextRow> rows;
    for (const QString& key : keys) {
        const QJsonValue value = context.value(key);
        ContextRow row;
        row.key = key;
        switch (value.type()) {
        case QJsonValue::Double:
        case QJsonValue::String:
        case QJsonValue::Bool:
            row.valueText = logjson::scalarText(value);
            break;
        case QJsonValue::Null:
            row.valueText = QStringLiteral("null");
            break;
        // Arrays and objects end up here; the keys come from the object itself, so an undefined
        // value does not occur.
        default:
            row.isContainer = true;
            row.valueText = logjson::pretty(value);
        }
        // A container's text is indented JSON, not a single value to look for, so it gets no
        // search. The help text shows the key as it was logged, not the reduced form.
        if (!row.isContainer && isSearchableContextKey(key)) {
            row.searchable = true;
            row.searchHelp = QStringLiteral("Find all entries with this ") + key + QStringLiteral(" across the site's log files");
        }
        rows.append(row);
    }
    return rows;
}

QString collapsedFramesText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" vendor frames");
}

KeyAction keyAction(const QString& text, Qt::KeyboardModifiers modifiers, bool textInputFocused)
{
    // Shift is left out of the mask, so "/" still arrives on keyboard layouts that need Shift for
    // it. The comparisons below take the whole text, so an empty one, as from a modifier alone,
    // gives None.
    const bool commandHeld = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (commandHeld || textInputFocused)
        return KeyAction::None;
    if (text == QLatin1String("j"))
        return KeyAction::NextEntry;
    if (text == QLatin1String("k"))
        return KeyAction::PreviousEntry;
    if (text == QLatin1String("e"))
        return KeyAction::NextError;
    if (text == QLatin1String("/"))
        return KeyAction::FocusSearch;
    return KeyAction::None;
}

std::optional<QString> agentForModel(const std::optional<QString>& model)
{
    if (!model || model->isEmpty())
        return std::nullopt;
    // The prefixes are matched by case and exclude one another, so the order of these tests does
    // not affect the result.
    if (model->startsWith(QLatin1String("cursor:")))
        return QStringLiteral("cursor");
    if (model->startsWith(QLatin1String("opencode:")))
        return QStringLiteral("opencode");
    if (model->startsWith(QLatin1String("claude-")))
        return QStringLiteral("claude");
    return QStringLiteral("codex");
}

QString studioAddress(const QString& siteUrl)
{
    const QString base = siteUrl.endsWith(QLatin1Char('/')) ? siteUrl.chopped(1) : siteUrl;
    return base + QStringLiteral("/zenk-studio?from=logs");
}

QString studioPrompt(const QString& entryMarkdown)
{
    // The tags mark where the entry begins and ends within the prompt. The entry is joined with +
    // rather than arg(), so a "%1" inside a log text stays as it is.
    return QStringLiteral("This error appeared in my application log. Find the root cause in the codebase and fix it.\n\n"
                          "<zenk-log-entry>\n")
           + entryMarkdown + QStringLiteral("\n</zenk-log-entry>");
}

QString studioEntryMarkdown(const LogEntry& entry, const LogViewerViewModel& model)
{
    std::optional<QString> site;
    if (const KestroSitePtr record = selectedSiteRecord(model))
        site = record->site();
    // The entry's own file name comes first, because a read across files can list entries that are
    // not from the selected file; that file is just the fallback.
    std::optional<QString> logFile = entry.fileName;
    if (!logFile && model.selectedLogFile())
        logFile = model.selectedLogFile()->name;
    return entry.markdown(site, logFile, model.selectedSite());
}

QString symbolGlyph(const QString& symbol)
{
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("\U0001F50E")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("\u2315")},
        {QStringLiteral("magnifyingglass.circle"), QStringLiteral("\u2315")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("\u2261")},
        {QStringLiteral("doc.text"), QStringLiteral("\u2630")},
        {QStringLiteral("clock"), QStringLiteral("\u25F7")},
        {QStringLiteral("trash"), QStringLiteral("\u2716")},
        {QStringLiteral("sidebar.leading"), QStringLiteral("\u25E7")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("\u21BB")},
        {QStringLiteral("eye.slash"), QStringLiteral("\u2298")},
        {QStringLiteral("rectangle.compress.vertical"), QStringLiteral("\u2B0C")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("\u25A2")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("\u25A4")},
        {QStringLiteral("checkmark"), QStringLiteral("\u2713")},
        {QStringLiteral("sparkles"), QStringLiteral("\u2726")},
        {QStringLiteral("arrow.right.circle.fill"), QStringLiteral("\u2794")},
        {QStringLiteral("chevron.right"), QStringLiteral("\u203A")},
        {QStringLiteral("chevron.down"), QStringLiteral("\u2304")},
    };
    // A name that is not in the table becomes a bullet, so the view still has something to draw.
    return glyphs.value(symbol, QStringLiteral("\u2022"));
}

} // namespace zenk::logview

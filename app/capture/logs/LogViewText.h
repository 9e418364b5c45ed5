#pragma once

// What the log window shows, decided here so the views only lay it out: status line,
// empty states, time labels, file sizes, site matching and filtering, context rows, the
// window's keys and the hand-off of an entry to Studio.

#include "capture/logs/LogRecords.h"
#include "sites/KestroSite.h"

#include <QJsonValue>
#include <QList>
#include <QtCore/qnamespace.h>
#include <QString>

#include <optional>

namespace zenk {

class LogViewerViewModel;

namespace logview {

// --- status bar ---
struct StatusCounts {
    qsizetype fetched = 0;  // n
    qint64 total = 0;       // t
    qsizetype files = 0;    // f
    bool searching = false;
    bool timeline = false;
    bool grouping = false;
    qsizetype rows = 0;
    qsizetype hidden = 0;
    bool counting = false;  // the page is shown and its total not known yet
};
// "50 of 120 entries", "7 results across 1 file", "newest 100 of 300 entries across 3 files
// · 40 unique · 2 hidden", "newest 100 entries · counting…", "newest 300 entries across 3
// files · counting…".
QString statusText(const StatusCounts& counts);
StatusCounts statusCounts(const LogViewerViewModel& model);

// --- the content pane ---
struct EmptyState {
    QString symbol;
    QString title;
    QString description;
    bool operator==(const EmptyState&) const = default;
};
enum class ContentKind { NoFile, Progress, Entries, Empty };
struct ContentState {
    ContentKind kind = ContentKind::NoFile;
    bool showFilterBar = false;  // level counts exist (never with NoFile)
    EmptyState empty;            // for NoFile and Empty
};
struct ContentInputs {
    bool hasFile = false;
    bool sitesEmpty = true;
    bool isLoadingEntries = false;
    bool fetchedEmpty = true;
    QString searchText;
    bool levelsSelected = false;
    bool hasLevelCounts = false;
};
ContentState contentState(const ContentInputs& inputs);
ContentInputs contentInputs(const LogViewerViewModel& model);

// --- rows and files ---
// `datetime` without its date for entries of `today` ("yyyy-MM-dd"), when it is longer than
// 11 characters; otherwise whole.
QString timeLabel(const QString& datetime, const QString& today);
QString todayText();
// "1.5 MB" from one mebibyte up, else "512 KB".
QString fileSizeText(float mebibytes);
// "2×" for grouped rows, "" for single ones.
QString countText(qint64 count);

// --- sites ---
// Paths compared exactly after one trailing "/" is removed from each.
bool samePath(const QString& a, const QString& b);
// The site's path or its link target is the selected site.
bool siteMatches(KestroSite& site, const QString& selectedSite);
// Sites whose name contains the filter (case-insensitive, locale-aware), in order.
QList<KestroSitePtr> filteredSites(const QList<KestroSitePtr>& sites, const QString& filter);
// The first site of the model's list that matches its selected site.
KestroSitePtr selectedSiteRecord(const LogViewerViewModel& model);
// The sidebar's filter shows from this many sites on.
constexpr int siteFilterThreshold = 9;

// --- the detail pane ---
// request_id, X-Request-Id, traceId ...: identifiers worth a site-wide search.
bool isSearchableContextKey(const QString& key);
struct ContextRow {
    QString key;
    bool isContainer = false;  // array or object: a closed disclosure with the JSON inside
    QString valueText;         // scalars: the text shown and searched; containers: indented JSON
    bool searchable = false;
    QString searchHelp;        // "Find all entries with this <key> across the site's log files"
    bool operator==(const ContextRow&) const = default;
};
// One row per key, sorted by plain (case-sensitive) text comparison.
QList<ContextRow> contextRows(const QJsonObject& context);
// "3 vendor frames" (always this wording).
QString collapsedFramesText(qsizetype count);

// --- keys of the log window ---
enum class KeyAction { None, NextEntry, PreviousEntry, NextError, FocusSearch };
// `text` is the key's characters (Shift already applied, so Shift-j is "J"); with
// Control, Option/Alt or Command/Meta held every key passes on, and so it does while a
// text field has the focus. Shift and the keypad flag change nothing.
KeyAction keyAction(const QString& text, Qt::KeyboardModifiers modifiers, bool textInputFocused);

// --- Studio ---
// "cursor:" → cursor, "opencode:" → opencode, "claude-" → claude, any other → codex; none
// without a model (an empty text counts as none).
std::optional<QString> agentForModel(const std::optional<QString>& model);
// The site's address without one trailing "/", then "/zenk-studio?from=logs".
QString studioAddress(const QString& siteUrl);
QString studioPrompt(const QString& entryMarkdown);
// The entry's Markdown with the site, file and path the window shows.
QString studioEntryMarkdown(const LogEntry& entry, const LogViewerViewModel& model);

// --- symbols ---
// A character that stands in for a symbol name until the shared icon set is plugged in.
QString symbolGlyph(const QString& symbol);

} // namespace logview
} // namespace zenk

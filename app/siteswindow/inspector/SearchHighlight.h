#pragma once

#include <QList>
#include <QString>

namespace zenk {

// One piece of a highlighted text: a match (bold, accent colour) or the text between.
struct HighlightRun
{
    QString text;
    bool match = false;
    bool operator==(const HighlightRun &) const = default;
};

// Whether the text contains the query, ignoring case and accents; a blank query
// matches nothing.
bool textMatchesQuery(const QString &text, const QString &query);

// The text cut into runs with every non-overlapping match of the trimmed query marked,
// each match keeping the text's own letters. Empty runs are left out, so an empty text
// gives no runs and a blank query gives the whole text as one plain run.
QList<HighlightRun> highlightedText(const QString &text, const QString &query);

// The runs as styled text for a label: matches bold in `accentColour`, the rest escaped.
QString highlightedHtml(const QString &text, const QString &query, const QString &accentColour);

} // namespace zenk

/*
 * Finds a query in a text whatever the case or accents, and cuts the text into matched and
 * unmatched runs. Text and query both go through fold(), the search runs on the folded copies, and
 * an index map leads back to the original letters. highlightedHtml() only dresses the runs that
 * highlightedText() cuts.
 */
#include "siteswindow/inspector/SearchHighlight.h"

#include <QVector>

namespace zenk {

namespace {

// The text folded for comparison (accents dropped, case folded), with the index in the
// original text that each folded character came from.
struct Folded
{
    QString text;
    QVector<int> origin;
};

// "Éa" decomposes to E, an accent and a; the accent is dropped, which leaves "ea" with origins 0
// and 1.
Folded fold(const QString &text)
{
    Folded f;
    for (int i = 0; i < text.size(); ++i) {
        const QString piece = QString(text.at(i)).normalized(QString::NormalizationForm_D);
        for (const QChar c : piece) {
            if (c.isMark())
                continue;
            const QString folded = QString(c).toCaseFolded();
            for (const QChar d : folded) {
                f.text.append(d);
                f.origin.append(i);
            }
        }
    }
    return f;
}

} // namespace

bool textMatchesQuery(const QString &text, const QString &query)
{
    const QString q = fold(query).text.trimmed();
    if (q.isEmpty())
        return false;
    return fold(text).text.contains(q);
}

QList<HighlightRun> highlightedText(const QString &text, const QString &query)
{
    QList<HighlightRun> runs;
    const auto plain = [&](const QString &t) {
        if (!t.isEmpty())
            runs.append({t, false});
    };
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        plain(text);
        return runs;
    }
    const QString needle = fold(trimmed).text;
    const Folded hay = fold(text);
    // A query made only of combining marks isn't blank but folds to nothing, and an empty needle
    // would match everywhere.
    if (needle.isEmpty()) {
        plain(text);
        return runs;
    }
    int position = 0; // in the original text
    int from = 0;     // in the folded text
    while (true) {
        const int at = hay.text.indexOf(needle, from);
        if (at < 0)
            break;
        const int start = hay.origin.at(at);
        int end = hay.origin.at(at + needle.size() - 1) + 1;
        // Combining marks after the last matched letter belong to it.
        while (end < text.size() && text.at(end).isMark())
            ++end;
        plain(text.mid(position, start - position));
        runs.append({text.mid(start, end - start), true});
        position = end;
        from = at + needle.size();
        // One original character can fold to several. Skip those left over from the character just
        // matched, or the next match could start inside a run already emitted.
        while (from < hay.text.size() && hay.origin.at(from) < end)
            ++from;
    }
    plain(text.mid(position));
    return runs;
}

QString highlightedHtml(const QString &text, const QString &query, const QString &accentColour)
{
    QString html;
    for (const auto &run : highlightedText(text, query)) {
        // Escaped after the cut, so a match can't split an entity such as &amp;.
        const QString escaped = run.text.toHtmlEscaped();
        if (run.match)
            html += QStringLiteral("<b><font color=\"") + accentColour + QStringLiteral("\">") + escaped
                    + QStringLiteral("</font></b>");
        else
            html += escaped;
    }
    return html;
}

} // namespace zenk

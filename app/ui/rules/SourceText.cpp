/*
 * Builds display strings for a mail's raw source and for disclosure headings; every result depends
 * on the arguments alone.
 */
#include "SourceText.h"

namespace zenk {

QString sourceViewHtml(const QString& sourceCode)
{
    QString escaped = sourceCode;
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    // Running second is harmless: "&lt;" holds no ">", so the first replacement's output is left
    // alone.
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return QLatin1String("<pre>") + escaped + QLatin1String("</pre>");
}

QString disclosureHelp(const QString& title, bool isExpanded)
{
    return (isExpanded ? QLatin1String("Collapse ") : QLatin1String("Expand ")) + title;
}

QString disclosureTitle(const QString& title, bool isExpanded)
{
    return (isExpanded ? QStringLiteral("\u2304 ") : QStringLiteral("\u203A ")) + title;
}

bool disclosureShowsCount(int count, bool isExpanded) { return !isExpanded && count >= 1; }

} // namespace zenk

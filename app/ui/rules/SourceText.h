#pragma once

#include <QString>

namespace zenk {

// A mail's raw source shown as preformatted text: "<" and ">" escaped, nothing else (an
// ampersand stays, so "&lt;" in the source shows as the plain sign), inside <pre>.
QString sourceViewHtml(const QString& sourceCode);

// The tooltip and accessibility label of a disclosure heading: "Collapse <title>" while
// expanded, "Expand <title>" while collapsed.
QString disclosureHelp(const QString& title, bool isExpanded);
// A disclosure line drawn as text: a down chevron and a space before the title while
// expanded, a right chevron and a space while collapsed.
QString disclosureTitle(const QString& title, bool isExpanded);
// A collapsed heading with a count of at least 1 shows it in a capsule.
bool disclosureShowsCount(int count, bool isExpanded);

} // namespace zenk

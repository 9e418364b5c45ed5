#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

// The lines of a text: cut at every line end (LF, VT, FF, CR, CR LF as one, U+0085,
// U+2028, U+2029), empty pieces dropped, line ends removed.
QStringList splitIntoLines(const QString& text);

} // namespace zenk

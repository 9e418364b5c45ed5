/*
 * Cuts a text into its non-empty lines in one pass, copying each piece when a line end closes it.
 */
#include "core/TextLines.h"

namespace zenk {

QStringList splitIntoLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool lineEnd = c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085'
            || c == u'\u2028' || c == u'\u2029';
        if (!lineEnd)
            continue;
        // The LF of a CR LF finds nothing since the CR, so "a\r\n\nb" gives just "a" and "b".
        if (i > start)
            lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

} // namespace zenk

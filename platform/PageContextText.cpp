#include "platform/PageContextText.h"

namespace zenk {

QString stripPageContextBlocks(QString text)
{
    const QString open = QStringLiteral("<zenk-context>");
    const QString close = QStringLiteral("</zenk-context>");
    while (true) {
        const qsizetype start = text.indexOf(open);
        if (start < 0) break;
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0) break;
        qsizetype cut = end + close.size();
        for (int breaks = 0; breaks < 2 && cut < text.size(); ++breaks) {
            const QChar c = text[cut];
            if (c == u'\r' && cut + 1 < text.size() && text[cut + 1] == u'\n') cut += 2;
            else if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028)
                     || c == QChar(0x2029))
                cut += 1;
            else break;
        }
        text.remove(start, cut - start);
    }
    return text;
}

} // namespace zenk

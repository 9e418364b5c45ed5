#include "platform/ShellQuote.h"

namespace zenk {

QString shellQuote(const QString& word)
{
    if (word.isEmpty())
        return QStringLiteral("''");
    bool plain = true;
    for (const QChar c : word) {
        const bool safe = c.isLetterOrNumber() && c.unicode() < 128;
        if (!safe && !QStringLiteral("@%+=:,./_-").contains(c)) {
            plain = false;
            break;
        }
    }
    if (plain)
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellJoin(const QStringList& argv)
{
    QStringList words;
    words.reserve(argv.size());
    for (const QString& word : argv)
        words << shellQuote(word);
    return words.join(QLatin1Char(' '));
}

} // namespace zenk

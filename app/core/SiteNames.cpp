/*
 * Makes a slug from a typed name in stages: decompose, drop marks, lower-case, replace what is not
 * allowed, then collapse and trim the separators.
 */
#include "core/SiteNames.h"

#include <QRegularExpression>

namespace zenk {

QString slugifiedSiteName(const QString& name)
{
    // Compatibility decomposition folds widths (Ａ → A) and splits accents off their
    // letters; the marks are then dropped.
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing
            || c.category() == QChar::Mark_SpacingCombining)
            continue;
        folded += c;
    }
    folded = folded.toLower();
    QString kept;
    kept.reserve(folded.size());
    // The loop sees UTF-16 units, so a character still outside the basic plane gives two dashes
    // here, which the dash run below makes one.
    for (const QChar c : folded) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
        kept += allowed ? c : QLatin1Char('-');
    }
    static const QRegularExpression dotRun(QStringLiteral("[-.]*\\.[-.]*"));
    static const QRegularExpression dashRun(QStringLiteral("-{2,}"));
    // "My_Site-.v2!" arrives as "my-site-.v2-", becomes "my-site.v2-" here and loses its last dash
    // in the trim.
    kept.replace(dotRun, QStringLiteral("."));
    kept.replace(dashRun, QStringLiteral("-"));
    // A name of symbols only, such as "!!!", is down to "-" here and ends up empty.
    qsizetype b = 0, e = kept.size();
    auto edge = [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('.'); };
    while (b < e && edge(kept.at(b)))
        ++b;
    while (e > b && edge(kept.at(e - 1)))
        --e;
    return kept.mid(b, e - b);
}

} // namespace zenk

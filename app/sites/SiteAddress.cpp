#include "sites/SiteAddress.h"

#include <QRegularExpression>

namespace zenk {

bool isAddressableSiteName(const QString &name)
{
    // The labels the front controller accepts, separated by single dots.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    return re.match(name).hasMatch();
}

QString addressableSiteName(const QString &name)
{
    QString out;
    bool separator = false;
    for (const QChar c : name.normalized(QString::NormalizationForm_KD)) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const bool kept = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!kept) {
            separator = !out.isEmpty();
            continue;
        }
        if (separator)
            out += QLatin1Char('-');
        separator = false;
        out += c;
    }
    static const QRegularExpression dots(QStringLiteral("\\.{2,}"));
    out.replace(dots, QStringLiteral("."));
    while (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char('-')))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("site") : out;
}

std::optional<QString> siteAddressProblem(const QString &name)
{
    if (isAddressableSiteName(name))
        return std::nullopt;
    return QStringLiteral("No address: \"%1\" can't be a web address (only letters a-z, digits, \"-\" and \"_\"). "
                          "Rename the folder to \"%2\".")
        .arg(name, addressableSiteName(name));
}

} // namespace zenk

/*
 * Turns a JSON object of site information into labelled sections of rows, and supplies the fixed
 * texts for the case where there is nothing to show. sections() walks the outer object, entry()
 * turns each inner pair into a row by way of textForm() and entryLabel(), and shownValue() later
 * decides what that row displays. The functions keep no changing state between calls.
 */
#include "SiteInformation.h"

#include <QJsonValue>
#include <QLocale>

#include <algorithm>

namespace zenk::siteinfo {

QString textForm(const QJsonValue& value)
{
    // Null, undefined, arrays and nested objects reach the default case and give an empty text.
    switch (value.type()) {
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A whole number is printed as an integer, so 3.0 gives "3"; 8.25 fails the comparison and
        // is printed with up to 15 significant digits as "8.25".
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 15);
    }
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
    }
}

QString capitalized(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool startOfWord = true;
    for (const QChar c : text) {
        // Only whitespace starts a new word: "node-version" becomes "Node-version", and "PHP"
        // becomes "Php".
        if (c.isSpace()) {
            out += c;
            startOfWord = true;
            continue;
        }
        out += startOfWord ? c.toUpper() : c.toLower();
        startOfWord = false;
    }
    return out;
}

QString entryLabel(const QString& name)
{
    QString spaced = name;
    // Underscores must go first, because capitalized() splits at whitespace only: "php_version"
    // becomes "Php Version".
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    return capitalized(spaced);
}

Entry entry(const QString& name, const QJsonValue& value)
{
    static const QStringList falsy = {QStringLiteral("false"), QStringLiteral("disabled"), QStringLiteral("not cached"),
                                      QStringLiteral("off")};
    static const QStringList truthy = {QStringLiteral("true"), QStringLiteral("enabled"), QStringLiteral("cached"),
                                       QStringLiteral("on")};
    const QString text = textForm(value);
    const QString lowered = text.toLower();
    // The whole text has to match, so "not cached" is not taken for "cached". JSON false and the
    // string "Off" both end here, while the number 0 stays the text "0".
    if (falsy.contains(lowered))
        return {entryLabel(name), ValueKind::cross, QString()};
    if (truthy.contains(lowered))
        return {entryLabel(name), ValueKind::check, QString()};
    return {entryLabel(name), ValueKind::text, text};
}

QList<Section> sections(const QJsonObject& information)
{
    // QJsonObject keeps its keys sorted by code unit: the plain, case-sensitive order.
    QStringList names = information.keys();
    std::sort(names.begin(), names.end());
    QList<Section> out;
    for (const QString& name : names) {
        Section section{capitalized(name), {}};
        const QJsonValue value = information.value(name);
        // A value that is not an object still gets its section, with no entries.
        if (value.isObject()) {
            const QJsonObject entries = value.toObject();
            QStringList keys = entries.keys();
            std::sort(keys.begin(), keys.end());
            for (const QString& key : keys)
                section.entries << entry(key, entries.value(key));
        }
        out << section;
    }
    return out;
}

QString shownValue(const Entry& entry)
{
    switch (entry.kind) {
    case ValueKind::check:
        return QStringLiteral("\u2713");
    case ValueKind::cross:
        return QStringLiteral("\u2717");
    case ValueKind::text:
        break;
    }
    return entry.text;
}

QString emptyHelpRichText()
{
    return emptyHelp().toHtmlEscaped() + QStringLiteral("<a href=\"") + driversLinkUrl().toHtmlEscaped()
           + QStringLiteral("\">") + driversLinkTitle().toHtmlEscaped() + QStringLiteral("</a>.");
}

QString emptyTitle()
{
    return QStringLiteral("No site information available");
}

QString emptyHelp()
{
    return QStringLiteral("Learn how to customize this tab by visiting the documentation for ");
}

QString driversLinkTitle()
{
    return QStringLiteral("Zenk drivers");
}

QString driversLinkUrl()
{
    return QStringLiteral("https://zenk.dev/docs/custom-drivers");
}

} // namespace zenk::siteinfo

#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace zenk {

// What the site-information view shows of the command-line tool's answer: sections in
// name order, each with its entries in name order; on/off values become marks.
namespace siteinfo {

enum class ValueKind { text, check, cross };

struct Entry {
    QString label;
    ValueKind kind = ValueKind::text;
    QString text; // the value's text form, for ValueKind::text
};

struct Section {
    QString label;
    QList<Entry> entries;
};

// Number → its decimal text, string → itself, Boolean → "true"/"false", else "".
QString textForm(const QJsonValue& value);
// Every word's first letter upper case, the rest lower case.
QString capitalized(const QString& text);
QString entryLabel(const QString& name);
Entry entry(const QString& name, const QJsonValue& value);
QList<Section> sections(const QJsonObject& information);

// What the value column shows: a check mark, a cross, or the value's text.
QString shownValue(const Entry& entry);

QString emptyTitle();
QString emptyHelp();
// The help under the empty state as rich text: the help, then the drivers' page as a
// link, then a full stop.
QString emptyHelpRichText();
QString driversLinkTitle();
QString driversLinkUrl();

} // namespace siteinfo
} // namespace zenk

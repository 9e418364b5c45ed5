/*
 * Holds the user's draft answer to one prompt and turns it into JSON. setRequest() fills the draft
 * from the default, the setters edit it and emit changed(), and confirm() sends what answer()
 * makes of it. All kinds share the same draft fields, so answer() reads just those that belong to
 * the current kind. control() and answer() have to agree on each kind, since one picks the input
 * and the other reads it. Confirming or cancelling leaves the request in place until setRequest()
 * is called again.
 */
#include "integrations/cloud/CloudPromptHostModel.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace zenk::cloud {

namespace {
// Compares the text forms, so a default of "3" finds an option whose value is the number 3. With
// duplicates the first one wins.
std::optional<int> matchingOption(const QList<CloudPromptOption>& options, const QJsonValue& value)
{
    const QString wanted = CloudPromptHostModel::textOf(value);
    for (int i = 0; i < options.size(); ++i) {
        if (CloudPromptHostModel::textOf(options.at(i).value) == wanted) return i;
    }
    return std::nullopt;
}

// Looks at the label, not the value, and ignores case.
bool isCreateNew(const CloudPromptOption& option)
{
    return option.label.contains(QLatin1String("create new"), Qt::CaseInsensitive);
}
} // namespace

QString CloudPromptHostModel::textOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return {};
    }
}

// Avoids preselecting a "create new" entry while another choice exists. With "Create new app" and
// "alpha", the result is 1, whether there is no default or the default is the first entry. Without
// such entries, the default's index or 0 is used. An empty list gives 0, so the index still has to
// be checked before use.
int CloudPromptHostModel::selectIndex(const QList<CloudPromptOption>& options, const std::optional<QJsonValue>& def)
{
    const std::optional<int> m = def ? matchingOption(options, *def) : std::nullopt;
    if (std::none_of(options.begin(), options.end(), isCreateNew)) return m.value_or(0);
    if (m && !isCreateNew(options.at(*m))) return *m;
    for (int i = 0; i < options.size(); ++i) {
        if (!isCreateNew(options.at(i))) return i;
    }
    return m.value_or(0);
}

std::optional<double> CloudPromptHostModel::parseNumber(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // strtod skips leading blanks; the whole text must be the number.
    if (std::isspace(static_cast<unsigned char>(bytes.front()))) return std::nullopt;
    // A fixed C locale keeps the point as the decimal sign whatever the user's locale is. It is
    // created once and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // Parsing must have used up every byte: "12" is accepted, while "12px" stops after the 2 and
    // is refused.
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    return value;
}

void CloudPromptHostModel::setRequest(const std::optional<CloudPromptRequest>& request)
{
    // A request with the id already shown, for instance one that now carries an error text,
    // replaces the stored request but keeps what the user has entered.
    const bool same = request && m_request && request->requestId == m_request->requestId;
    m_request = request;
    if (!same) {
        m_text.clear();
        // A confirm prompt starts at yes unless its default is a boolean that says otherwise.
        m_bool = true;
        m_selected = 0;
        m_checked.clear();
        if (m_request) {
            const auto& def = m_request->defaultValue;
            const auto& options = m_request->options;
            switch (m_request->kind) {
            case CloudPromptKind::confirm:
                if (def && def->isBool()) m_bool = def->toBool();
                break;
            case CloudPromptKind::select: m_selected = selectIndex(options, def); break;
            case CloudPromptKind::suggest:
                if (def) {
                    // The default need not be among the options. The index then falls back to 0
                    // while the text still holds the default, and answer() prefers the text.
                    m_selected = matchingOption(options, *def).value_or(0);
                    m_text = textOf(*def);
                }
                break;
            case CloudPromptKind::multiselect:
                if (def && def->isArray()) {
                    for (const QJsonValue& v : def->toArray()) {
                        // Checks each option that equals a default value; default values without a
                        // matching option are ignored.
                        for (int i = 0; i < options.size(); ++i) {
                            if (textOf(options.at(i).value) == textOf(v)) m_checked.insert(i);
                        }
                    }
                }
                break;
            default:
                // A number default becomes text here, so 3 is shown as "3" and parseNumber() reads
                // it back on confirm.
                if (def) m_text = textOf(*def);
                break;
            }
        }
    }
    // Emitted for a repeated id too, because the label, error or options may differ.
    emit changed();
}

QString CloudPromptHostModel::control() const
{
    if (!m_request) return QStringLiteral("none");
    switch (m_request->kind) {
    case CloudPromptKind::text:
    case CloudPromptKind::number: return QStringLiteral("text");
    case CloudPromptKind::textarea: return QStringLiteral("textarea");
    case CloudPromptKind::password: return QStringLiteral("password");
    case CloudPromptKind::confirm: return QStringLiteral("confirm");
    // With no options there is nothing to pick, so a text field is shown and answer() returns the
    // typed text.
    case CloudPromptKind::select: return m_request->options.isEmpty() ? QStringLiteral("text") : QStringLiteral("menu");
    case CloudPromptKind::multiselect: return QStringLiteral("checks");
    case CloudPromptKind::suggest: return QStringLiteral("suggest");
    case CloudPromptKind::pause: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

QString CloudPromptHostModel::yesText() const
{
    return m_request && m_request->yes ? *m_request->yes : QStringLiteral("Yes");
}

QString CloudPromptHostModel::noText() const
{
    return m_request && m_request->no ? *m_request->no : QStringLiteral("No");
}

QString CloudPromptHostModel::confirmText() const
{
    return m_request && m_request->kind == CloudPromptKind::pause ? QStringLiteral("Continue") : QStringLiteral("Confirm");
}

QStringList CloudPromptHostModel::optionLabels() const
{
    QStringList labels;
    if (m_request) {
        for (const auto& o : m_request->options) labels << o.label;
    }
    return labels;
}

QList<int> CloudPromptHostModel::checkedIndexes() const
{
    // The set has no order of its own. Sorting makes a multiselect answer follow the order of the
    // options, not that of hashing.
    QList<int> list(m_checked.begin(), m_checked.end());
    std::sort(list.begin(), list.end());
    return list;
}

QList<bool> CloudPromptHostModel::checkedFlags() const
{
    QList<bool> flags;
    const qsizetype count = m_request ? m_request->options.size() : 0;
    for (qsizetype i = 0; i < count; ++i) flags << m_checked.contains(int(i));
    return flags;
}

void CloudPromptHostModel::setTextValue(const QString& text)
{
    // Returning early on an equal value keeps a two-way binding from notifying itself in circles;
    // the next two setters do the same.
    if (m_text == text) return;
    m_text = text;
    emit changed();
}

void CloudPromptHostModel::setBoolValue(bool value)
{
    if (m_bool == value) return;
    m_bool = value;
    emit changed();
}

void CloudPromptHostModel::setSelectedIndex(int index)
{
    if (m_selected == index) return;
    m_selected = index;
    emit changed();
}

void CloudPromptHostModel::setChecked(int index, bool checked)
{
    // The index is not checked here; answer() leaves out those outside the option list.
    if (checked) m_checked.insert(index);
    else m_checked.remove(index);
    emit changed();
}

void CloudPromptHostModel::chooseSuggestion(int index)
{
    m_selected = index;
    // Puts the option's value, not its label, into the text field. An index outside the list
    // changes the selection but leaves the text alone.
    if (m_request && index >= 0 && index < m_request->options.size()) m_text = textOf(m_request->options.at(index).value);
    emit changed();
}

std::optional<QJsonValue> CloudPromptHostModel::answer() const
{
    if (!m_request) return std::nullopt;
    const auto& options = m_request->options;
    const bool validIndex = m_selected >= 0 && m_selected < options.size();
    switch (m_request->kind) {
    case CloudPromptKind::text:
    case CloudPromptKind::textarea:
    case CloudPromptKind::password: return QJsonValue(m_text);
    case CloudPromptKind::number: {
        const auto n = parseNumber(m_text);
        // Text that is not a number gives no answer, and confirm() passes that on as undefined.
        if (!n) return std::nullopt;
        return QJsonValue(*n);
    }
    case CloudPromptKind::confirm: return QJsonValue(m_bool);
    case CloudPromptKind::select:
        if (options.isEmpty()) return QJsonValue(m_text);
        if (!validIndex) return std::nullopt;
        // Returns the option's original JSON value, so a number stays a number.
        return options.at(m_selected).value;
    case CloudPromptKind::multiselect: {
        QJsonArray values;
        for (int i : checkedIndexes()) {
            if (i >= 0 && i < options.size()) values.append(options.at(i).value);
        }
        return QJsonValue(values);
    }
    case CloudPromptKind::suggest:
        // Typed text goes before the selection. A picked suggestion has already been copied into
        // the text, so an option with the value 3 is answered as the string "3".
        if (!m_text.isEmpty()) return QJsonValue(m_text);
        if (validIndex) return options.at(m_selected).value;
        return QJsonValue(m_text);
    case CloudPromptKind::pause: return QJsonValue(true);
    }
    return std::nullopt;
}

void CloudPromptHostModel::confirm()
{
    const auto value = answer();
    // The signal is sent even without a valid answer; the undefined value lets a receiver tell
    // that case from an empty text.
    emit submitted(value ? *value : QJsonValue(QJsonValue::Undefined));
}

void CloudPromptHostModel::cancel()
{
    emit cancelled();
}

} // namespace zenk::cloud

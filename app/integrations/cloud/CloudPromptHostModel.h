#pragma once

#include "integrations/cloud/CloudPrompt.h"

#include <QJsonValue>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QSet>
#include <QStringList>

#include <optional>

namespace zenk::cloud {

// The native form for one question of the cloud tool: which control it shows, its
// starting values from the question's default, and the answer value per kind. The view
// only binds and draws.
class CloudPromptHostModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the deploy popover's presenter.")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString requestId READ requestId NOTIFY changed)
    // "text", "textarea", "password", "confirm", "menu", "checks", "suggest" or "none".
    Q_PROPERTY(QString control READ control NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString yesText READ yesText NOTIFY changed)
    Q_PROPERTY(QString noText READ noText NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    Q_PROPERTY(QStringList optionLabels READ optionLabels NOTIFY changed)
    Q_PROPERTY(QString textValue READ textValue WRITE setTextValue NOTIFY changed)
    Q_PROPERTY(bool boolValue READ boolValue WRITE setBoolValue NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY changed)
    Q_PROPERTY(QList<int> checkedIndexes READ checkedIndexes NOTIFY changed)
    // One flag per option label, for the check boxes to bind to.
    Q_PROPERTY(QList<bool> checkedFlags READ checkedFlags NOTIFY changed)
public:
    using QObject::QObject;

    // Shows a question (its starting values applied), or nothing.
    void setRequest(const std::optional<CloudPromptRequest>& request);
    const std::optional<CloudPromptRequest>& request() const { return m_request; }

    bool active() const { return m_request.has_value(); }
    QString requestId() const { return m_request ? m_request->requestId : QString(); }
    QString control() const;
    QString label() const { return m_request ? m_request->label.value_or(QString()) : QString(); }
    QString hint() const { return m_request ? m_request->hint.value_or(QString()) : QString(); }
    QString error() const { return m_request ? m_request->error.value_or(QString()) : QString(); }
    QString placeholder() const { return m_request ? m_request->placeholder.value_or(QString()) : QString(); }
    QString yesText() const;
    QString noText() const;
    QString confirmText() const;
    QStringList optionLabels() const;
    QString textValue() const { return m_text; }
    bool boolValue() const { return m_bool; }
    int selectedIndex() const { return m_selected; }
    QList<int> checkedIndexes() const;
    QList<bool> checkedFlags() const;

    void setTextValue(const QString& text);
    void setBoolValue(bool value);
    void setSelectedIndex(int index);

    Q_INVOKABLE void setChecked(int index, bool checked);
    Q_INVOKABLE bool isChecked(int index) const { return m_checked.contains(index); }
    // The suggestion menu: the position, and its value's text in the field.
    Q_INVOKABLE void chooseSuggestion(int index);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

    // The value the confirm button answers; nothing when there is none.
    std::optional<QJsonValue> answer() const;

    // The textual form of a value, as options are matched against the default.
    static QString textOf(const QJsonValue& value);
    // The preselected option of a select (the first real choice over a "create new").
    static int selectIndex(const QList<CloudPromptOption>& options, const std::optional<QJsonValue>& defaultValue);
    // C-locale number of the whole text; nothing for blanks, junk or an empty text.
    static std::optional<double> parseNumber(const QString& text);

signals:
    void changed();
    void submitted(const QJsonValue& value);   // undefined: no value
    void cancelled();

private:
    std::optional<CloudPromptRequest> m_request;
    QString m_text;
    bool m_bool = true;
    int m_selected = 0;
    QSet<int> m_checked;
};

} // namespace zenk::cloud

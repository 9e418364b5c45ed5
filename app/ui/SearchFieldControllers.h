#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The toolbar search field's behaviour: its text follows `search`, Escape empties it and
// gives the focus up, editing that ends with an empty box drops the focus flag, and a
// focus request waits (8 × 30 ms) for the field to be put into its window. The focus
// flag is the caller's when `hasFocusBinding` is set; without it the field never
// focuses itself and never writes the flag.
class ToolbarSearchFieldController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool isFocused READ isFocused WRITE setIsFocused NOTIFY isFocusedChanged)
    Q_PROPERTY(bool hasFocusBinding READ hasFocusBinding WRITE setHasFocusBinding NOTIFY hasFocusBindingChanged)
    // The text input the controller focuses (set by the view).
    Q_PROPERTY(QQuickItem* field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)

public:
    explicit ToolbarSearchFieldController(QObject* parent = nullptr);

    QString search() const { return m_search; }
    void setSearch(const QString& text);
    bool isFocused() const { return m_isFocused; }
    void setIsFocused(bool focused);
    bool hasFocusBinding() const { return m_hasFocusBinding; }
    void setHasFocusBinding(bool has);
    QQuickItem* field() const { return m_field; }
    void setField(QQuickItem* field);
    QString placeholder() const { return QStringLiteral("Search"); }

    // The user typed: the bound text follows on every keystroke.
    Q_INVOKABLE void textEdited(const QString& text);
    // Escape: consumed; empties text and field, clears the focus, drops the flag.
    Q_INVOKABLE bool escapePressed();
    // The field lost the focus with this text in it.
    Q_INVOKABLE void editingEnded(const QString& text);
    // One step of a pending focus request (public for tests).
    Q_INVOKABLE void focusIfNeeded(int attemptsLeft);

signals:
    void searchChanged();
    void isFocusedChanged();
    void hasFocusBindingChanged();
    void fieldChanged();

private:
    void scheduleFocus();

    QString m_search;
    bool m_isFocused = false;
    bool m_hasFocusBinding = false;
    QPointer<QQuickItem> m_field;
};

// The single-line field of the naming sheets (site alias, site group): Tab, Shift-Tab
// and Return go to the caller (`tabPressed`, `backTabPressed`, `committed`) and never
// move the focus by themselves; with `stripWhitespaces` no blank survives typing or
// pasting; `autoFocus` takes the focus once after the field is shown, and a `focusTag`
// equal to the field's `tag` takes it and is reset to 0 about 0.1 s later. The bound
// text reaches the field when it is created; afterwards it flows from the field only.
class FocusableTextFieldController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString stringValue READ stringValue WRITE setStringValue NOTIFY stringValueChanged)
    Q_PROPERTY(bool stripWhitespaces READ stripWhitespaces WRITE setStripWhitespaces NOTIFY settingsChanged)
    Q_PROPERTY(bool autoFocus READ autoFocus WRITE setAutoFocus NOTIFY settingsChanged)
    Q_PROPERTY(int tag READ tag WRITE setTag NOTIFY settingsChanged)
    Q_PROPERTY(bool hasFocusTag READ hasFocusTag WRITE setHasFocusTag NOTIFY settingsChanged)
    Q_PROPERTY(int focusTag READ focusTag WRITE setFocusTag NOTIFY focusTagChanged)
    Q_PROPERTY(bool didFocus READ didFocus NOTIFY didFocusChanged)
    Q_PROPERTY(QQuickItem* field READ field WRITE setField NOTIFY fieldChanged)

public:
    explicit FocusableTextFieldController(QObject* parent = nullptr);

    QString stringValue() const { return m_string; }
    void setStringValue(const QString& text);
    bool stripWhitespaces() const { return m_strip; }
    void setStripWhitespaces(bool strip);
    bool autoFocus() const { return m_autoFocus; }
    void setAutoFocus(bool on);
    int tag() const { return m_tag; }
    void setTag(int tag);
    bool hasFocusTag() const { return m_hasFocusTag; }
    void setHasFocusTag(bool has);
    int focusTag() const { return m_focusTag; }
    void setFocusTag(int tag);
    bool didFocus() const { return m_didFocus; }
    QQuickItem* field() const { return m_field; }
    void setField(QQuickItem* field);

    // The field's text changed: returns what the field must show (stripped when asked),
    // writes it to `stringValue` and reports `changed`.
    Q_INVOKABLE QString textEdited(const QString& text);
    // Key commands: 0 Shift-Tab, 1 Tab, 2 Return, 3 Option/Alt-Return, 4 anything else;
    // true when the command is consumed.
    Q_INVOKABLE bool command(int command);
    // A key press in the field (Qt key and modifiers): Tab, Shift-Tab (Backtab), Return
    // or Enter, with Alt the newline that is swallowed; true when consumed.
    Q_INVOKABLE bool keyPressed(int key, int modifiers);
    // Runs the focus rules of an update (the view calls it when it is shown and the
    // controller calls it when tag, focus tag or auto-focus change).
    Q_INVOKABLE void update();

signals:
    void stringValueChanged();
    void settingsChanged();
    void focusTagChanged();
    void didFocusChanged();
    void fieldChanged();
    void changed();
    void committed();
    void tabPressed();
    void backTabPressed();

private:
    void requestFocus();

    QString m_string;
    bool m_strip = false;
    bool m_autoFocus = false;
    int m_tag = 0;
    bool m_hasFocusTag = false;
    int m_focusTag = 0;
    bool m_didFocus = false;
    bool m_focusNotePending = false;
    bool m_tagResetPending = false;
    QPointer<QQuickItem> m_field;
};

} // namespace zenk

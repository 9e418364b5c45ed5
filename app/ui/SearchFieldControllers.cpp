#include "SearchFieldControllers.h"

#include "rules/InputRules.h"

#include <QQuickWindow>

namespace zenk {

using namespace inputrules;

ToolbarSearchFieldController::ToolbarSearchFieldController(QObject* parent) : QObject(parent) {}

void ToolbarSearchFieldController::setSearch(const QString& text)
{
    if (text == m_search)
        return;
    m_search = text;
    emit searchChanged();
}

void ToolbarSearchFieldController::setIsFocused(bool focused)
{
    if (focused != m_isFocused) {
        m_isFocused = focused;
        emit isFocusedChanged();
    }
    if (focused)
        scheduleFocus();
}

void ToolbarSearchFieldController::setHasFocusBinding(bool has)
{
    if (has == m_hasFocusBinding)
        return;
    m_hasFocusBinding = has;
    emit hasFocusBindingChanged();
    if (has && m_isFocused)
        scheduleFocus();
}

void ToolbarSearchFieldController::setField(QQuickItem* field)
{
    if (field == m_field)
        return;
    m_field = field;
    emit fieldChanged();
}

void ToolbarSearchFieldController::scheduleFocus()
{
    if (!m_hasFocusBinding)
        return;
    QTimer::singleShot(0, this, [this] { focusIfNeeded(focusAttempts); });
}

void ToolbarSearchFieldController::focusIfNeeded(int attemptsLeft)
{
    const bool hasWindow = m_field && m_field->window();
    const bool editing = m_field && m_field->hasActiveFocus();
    switch (focusStep(m_hasFocusBinding && m_isFocused, hasWindow, editing, attemptsLeft)) {
    case FocusStep::stop:
        return;
    case FocusStep::focus:
        m_field->forceActiveFocus(Qt::OtherFocusReason);
        return;
    case FocusStep::retry:
        QTimer::singleShot(retryIntervalMs, this, [this, attemptsLeft] { focusIfNeeded(attemptsLeft - 1); });
        return;
    }
}

void ToolbarSearchFieldController::textEdited(const QString& text) { setSearch(text); }

bool ToolbarSearchFieldController::escapePressed()
{
    setSearch(QString());
    if (m_field) {
        m_field->setProperty("text", QString());
        // No item keeps the keyboard focus afterwards.
        m_field->setFocus(false, Qt::OtherFocusReason);
        if (QQuickWindow* window = m_field->window(); window && m_field->hasActiveFocus())
            window->contentItem()->forceActiveFocus(Qt::OtherFocusReason);
    }
    if (m_hasFocusBinding)
        setIsFocused(false);
    return true;
}

void ToolbarSearchFieldController::editingEnded(const QString& text)
{
    if (dropsFocusWhenEditingEnds(text, m_hasFocusBinding))
        setIsFocused(false);
}

FocusableTextFieldController::FocusableTextFieldController(QObject* parent) : QObject(parent) {}

void FocusableTextFieldController::setStringValue(const QString& text)
{
    if (text == m_string)
        return;
    m_string = text;
    emit stringValueChanged();
}

void FocusableTextFieldController::setStripWhitespaces(bool strip)
{
    if (strip == m_strip)
        return;
    m_strip = strip;
    emit settingsChanged();
}

void FocusableTextFieldController::setAutoFocus(bool on)
{
    if (on == m_autoFocus)
        return;
    m_autoFocus = on;
    emit settingsChanged();
    update();
}

void FocusableTextFieldController::setTag(int tag)
{
    if (tag == m_tag)
        return;
    m_tag = tag;
    emit settingsChanged();
    update();
}

void FocusableTextFieldController::setHasFocusTag(bool has)
{
    if (has == m_hasFocusTag)
        return;
    m_hasFocusTag = has;
    emit settingsChanged();
    update();
}

void FocusableTextFieldController::setFocusTag(int tag)
{
    if (tag == m_focusTag)
        return;
    m_focusTag = tag;
    emit focusTagChanged();
    update();
}

void FocusableTextFieldController::setField(QQuickItem* field)
{
    if (field == m_field)
        return;
    m_field = field;
    emit fieldChanged();
}

QString FocusableTextFieldController::textEdited(const QString& text)
{
    const QString value = m_strip ? stripWhitespace(text) : text;
    setStringValue(value);
    emit changed();
    return value;
}

bool FocusableTextFieldController::command(int command)
{
    const auto kind = command >= 0 && command <= int(FieldCommand::other) ? FieldCommand(command) : FieldCommand::other;
    const CommandResult result = handleCommand(kind);
    switch (result.callback) {
    case FieldCallback::backTab:
        emit backTabPressed();
        break;
    case FieldCallback::tab:
        emit tabPressed();
        break;
    case FieldCallback::commit:
        emit committed();
        break;
    case FieldCallback::none:
        break;
    }
    return result.handled;
}

bool FocusableTextFieldController::keyPressed(int key, int modifiers)
{
    FieldCommand kind = FieldCommand::other;
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier)))
        kind = FieldCommand::backTab;
    else if (key == Qt::Key_Tab)
        kind = FieldCommand::tab;
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        kind = (modifiers & Qt::AltModifier) ? FieldCommand::newlineIgnoringFieldEditor : FieldCommand::newline;
    return command(int(kind));
}

void FocusableTextFieldController::update()
{
    if (autoFocusRequest(m_autoFocus, m_didFocus) && !m_focusNotePending) {
        m_focusNotePending = true;
        requestFocus();
        QTimer::singleShot(focusSettleMs, this, [this] {
            m_focusNotePending = false;
            if (!m_didFocus) {
                m_didFocus = true;
                emit didFocusChanged();
            }
        });
    }
    if (tagFocusRequest(m_hasFocusTag, m_focusTag, m_tag) && !m_tagResetPending) {
        m_tagResetPending = true;
        requestFocus();
        QTimer::singleShot(focusSettleMs, this, [this] {
            m_tagResetPending = false;
            setFocusTag(0);
        });
    }
}

void FocusableTextFieldController::requestFocus()
{
    QTimer::singleShot(0, this, [this] {
        if (m_field && m_field->window())
            m_field->forceActiveFocus(Qt::OtherFocusReason);
    });
}

} // namespace zenk

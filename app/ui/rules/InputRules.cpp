/*
 * Holds the text inputs' decisions as functions of their arguments alone: the caller passes in the
 * field's state, then carries out the returned step, callback or flag itself.
 */
#include "InputRules.h"

#include <QRegularExpression>

namespace zenk::inputrules {

FocusStep focusStep(bool wantsFocus, bool hasWindow, bool alreadyEditing, int attemptsLeft)
{
    if (!wantsFocus)
        return FocusStep::stop;
    if (hasWindow)
        return alreadyEditing ? FocusStep::stop : FocusStep::focus;
    // The count is only read here, so the caller must lower it after each retry; at 0 the request
    // ends.
    return attemptsLeft > 0 ? FocusStep::retry : FocusStep::stop;
}

bool dropsFocusWhenEditingEnds(const QString& text, bool hasFocusBinding) { return hasFocusBinding && text.isEmpty(); }

QString stripWhitespace(const QString& text)
{
    // Compiled once and reused. The Unicode option makes \s also match characters such as the
    // no-break space.
    static const QRegularExpression whitespace(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
    QString stripped = text;
    stripped.remove(whitespace);
    return stripped;
}

CommandResult handleCommand(FieldCommand command)
{
    switch (command) {
    case FieldCommand::backTab:
        return {true, FieldCallback::backTab};
    case FieldCommand::tab:
        return {true, FieldCallback::tab};
    case FieldCommand::newline:
        return {true, FieldCallback::commit};
    case FieldCommand::newlineIgnoringFieldEditor:
        // Handled without a callback: the key is consumed and nothing is committed.
        return {true, FieldCallback::none};
    case FieldCommand::other:
        break;
    }
    return {false, FieldCallback::none};
}

bool autoFocusRequest(bool autoFocus, bool didFocus) { return autoFocus && !didFocus; }

bool tagFocusRequest(bool hasFocusTag, int focusTag, int tag) { return hasFocusTag && focusTag == tag; }

} // namespace zenk::inputrules

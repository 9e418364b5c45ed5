#pragma once

#include <QString>

namespace zenk {

// Decisions of the text inputs the windows share: the toolbar search field's focus
// requests and Escape, and the single-line field used to name aliases and groups.
namespace inputrules {

// What a pending focus request of the toolbar search field does next.
enum class FocusStep { stop, focus, retry };
// `wantsFocus`: the focus flag is bound and true. A field in a window focuses unless it
// is already being edited; a field without a window retries while attempts are left.
FocusStep focusStep(bool wantsFocus, bool hasWindow, bool alreadyEditing, int attemptsLeft);
// The first request gives this many attempts, one every `retryIntervalMs`.
inline constexpr int focusAttempts = 8;
inline constexpr int retryIntervalMs = 30;

// Editing that ends with an empty box drops the bound focus flag; with text it stays.
bool dropsFocusWhenEditingEnds(const QString& text, bool hasFocusBinding);

// Every whitespace character removed (blanks, tabs, line breaks and the rest of \s).
QString stripWhitespace(const QString& text);

// The commands a single-line field may be sent, and which caller callback each runs.
enum class FieldCommand { backTab, tab, newline, newlineIgnoringFieldEditor, other };
enum class FieldCallback { none, backTab, tab, commit };
struct CommandResult {
    bool handled = false;
    FieldCallback callback = FieldCallback::none;
};
// Tab and Shift-Tab are consumed even when the caller gave no callback, so the field
// never moves the focus by itself; Option-Return is swallowed.
CommandResult handleCommand(FieldCommand command);

// Whether an update asks for the focus: an auto-focusing field that has not focused yet,
// or a focus tag equal to the field's tag (a tag of 0 matches a focus tag of 0).
bool autoFocusRequest(bool autoFocus, bool didFocus);
bool tagFocusRequest(bool hasFocusTag, int focusTag, int tag);
// The focus request is noted (didFocus set, focus tag reset to 0) this long after it.
inline constexpr int focusSettleMs = 100;

} // namespace inputrules
} // namespace zenk

#pragma once

#include <QString>

namespace zenk {

// A prompt of a studio page carries the page it was typed on in a tagged block
// ("<zenk-context>…</zenk-context>") for the agent. What people see of the prompt again
// (the chat, its name) is the text without every closed block and the line breaks
// right after it.
QString stripPageContextBlocks(QString text);

} // namespace zenk

#pragma once

#include <QByteArray>

namespace zenk {

// Length of the longest prefix of `bytes` that does not end inside an incomplete UTF-8
// sequence: steps back over at most three trailing continuation bytes to the lead byte
// and cuts before it when fewer bytes follow it than its sequence needs. A buffer of
// continuation bytes only, or one ending in four of them, is returned whole.
// Terminal readers decode this prefix and keep the rest for the next read.
qsizetype completeUTF8PrefixLength(const QByteArray& bytes);

} // namespace zenk

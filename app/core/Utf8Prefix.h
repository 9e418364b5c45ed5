#pragma once

#include <QByteArray>
#include <QString>

namespace zenk {

// Length of the longest prefix of `bytes` that does not end inside an incomplete UTF-8
// sequence: steps back over at most three trailing continuation bytes to the lead byte
// and cuts before it when fewer bytes follow it than its sequence needs. A buffer of
// continuation bytes only, or one ending in four of them, is returned whole.
// Terminal readers decode this prefix and keep the rest for the next read.
qsizetype completeUTF8PrefixLength(const QByteArray& bytes);

// Turns a stream of byte chunks (as a pseudo-terminal or a pipe delivers them) into text
// without splitting a multi-byte character between two pieces: the unfinished start of a
// sequence is held back and put in front of the next chunk. Invalid bytes become U+FFFD.
// A plain value: its owner calls it from one thread.
class Utf8ChunkDecoder {
public:
    // The text that the bytes received so far complete (possibly empty).
    QString decode(const QByteArray& chunk);
    QString decode(const char* data, qsizetype size) { return decode(QByteArray::fromRawData(data, size)); }
    // Whatever is still held, an unfinished sequence as U+FFFD; empties the carry.
    QString finish();
    // The bytes held back; at most three after every decode.
    const QByteArray& carry() const { return m_carry; }

private:
    QByteArray m_carry;
};

} // namespace zenk

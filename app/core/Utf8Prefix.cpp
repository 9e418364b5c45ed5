/*
 * Splits a byte stream at UTF-8 character boundaries: decode() joins each chunk to the carry,
 * converts the complete prefix and keeps the rest, so finish() must follow the last chunk or a
 * held tail is lost.
 */
#include "core/Utf8Prefix.h"

namespace zenk {

qsizetype completeUTF8PrefixLength(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    if (n == 0)
        return 0;
    auto isContinuation = [&](qsizetype index) {
        return (static_cast<unsigned char>(bytes[index]) & 0xC0) == 0x80;
    };
    qsizetype i = n - 1;
    int stepped = 0;
    // Three steps are enough: the longest sequence is a lead and three continuation bytes.
    while (i >= 0 && isContinuation(i) && stepped < 3) {
        --i;
        ++stepped;
    }
    // Only continuation bytes, or four of them at the end: nothing to wait for.
    if (i < 0 || isContinuation(i))
        return n;
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    qsizetype expected = 1;
    if ((lead & 0xE0) == 0xC0)
        expected = 2;
    else if ((lead & 0xF0) == 0xE0)
        expected = 3;
    else if ((lead & 0xF8) == 0xF0)
        expected = 4;
    // A buffer ending in E2 82 has n - i = 2, below 3, so the cut falls before E2.
    return n - i < expected ? i : n;
}

QString Utf8ChunkDecoder::decode(const QByteArray& chunk)
{
    m_carry.append(chunk);
    const qsizetype complete = completeUTF8PrefixLength(m_carry);
    const QString text = QString::fromUtf8(m_carry.constData(), complete);
    // Must follow the conversion, which reads the carry's own storage.
    m_carry.remove(0, complete);
    return text;
}

QString Utf8ChunkDecoder::finish()
{
    const QString text = QString::fromUtf8(m_carry);
    // Keeps this tail out of the next stream's first chunk.
    m_carry.clear();
    return text;
}

} // namespace zenk

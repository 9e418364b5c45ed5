#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace zenk::test {

// Bytes that are not text, the same in every run for one seed.
inline QByteArray garbage(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

} // namespace zenk::test

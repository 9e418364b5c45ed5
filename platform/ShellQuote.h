#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

// Quotes one word for a POSIX shell so that it reaches the program literally, whatever
// it holds (spaces, quotes, "$(...)", newlines). Plain words are left as they are.
QString shellQuote(const QString& word);

// Quotes every word and joins them with spaces: a command line for `bash -c`.
QString shellJoin(const QStringList& argv);

} // namespace zenk

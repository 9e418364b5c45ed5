#pragma once

#include <QString>

namespace zenk {

// The site name made from a typed name: diacritics and full-width forms folded,
// lower-cased, ASCII letters, digits, "-" and "." kept and everything else turned into
// "-"; a run of "-" and "." holding a "." becomes one ".", a run of "-" one "-", and
// "-" and "." are trimmed at both ends. May be empty.
QString slugifiedSiteName(const QString& name);

} // namespace zenk

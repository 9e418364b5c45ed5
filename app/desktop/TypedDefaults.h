#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// Reads of the preferences store that tell "absent or of another kind" apart from a
// stored value, as the settings that default to true need. The INI store keeps text,
// so a Bool is a value typed as one or the text "true"/"false".
std::optional<bool> storedBool(const QString& key);
// A list of texts: a stored string list (one text counts as a list of one).
std::optional<QStringList> storedStringList(const QString& key);

} // namespace zenk

#pragma once

#include "capture/insights/InsightsKinds.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace zenk {

// A location text "file:line" split into its file and line; the line only when what
// follows the last ":" is one or more ASCII digits.
struct FileLine {
    QString file;
    std::optional<QString> line;
};
FileLine splitFileLine(const QString& location);

// An ASCII letter, ":" and "/" as the first three bytes (C:/site/x.php).
bool isDriveLetterPath(const QString& path);

// The path without the site folder and the "/" after it when it starts with them
// (compared without case for a drive-letter site path); otherwise unchanged.
QString relativeToSitePath(const QString& path, const QString& sitePath);

// The site's own code, a dependency, an entry script (or a file outside the site), or
// no location at all. Only the vendor test looks at the compiled view's source.
InsightsLocationClass classifyLocation(const QString& file, const std::optional<QString>& source);

// Whether a location lies in WordPress's own code: its wp-includes or wp-admin folder
// (at the site's root or below, as where WordPress lives in a subfolder) or one of the
// scripts WordPress keeps beside them (wp-settings.php, wp-load.php, ...).
bool isPlatformCoreLocation(const QString& location);

// Maps a compiled view's file to the "path[:line]" of the view it was compiled from.
using ViewSourceLookup = std::function<std::optional<QString>(const QString& file)>;

struct ResolvedLocation {
    std::optional<QString> source;
    InsightsLocationClass locationClass = InsightsLocationClass::unknown;
};
// The view source (asked only for storage/framework/views/*.php) and the class.
ResolvedLocation resolveLocationSource(const QString& location, const ViewSourceLookup& viewSource);

// The text between the last "/**PATH " and the first " ENDPATH**/" after it.
std::optional<QString> compiledViewSourcePath(const QString& contents);

} // namespace zenk

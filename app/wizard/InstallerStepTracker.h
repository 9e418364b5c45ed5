#pragma once

#include <QString>

#include <optional>

namespace zenk {

// Derives a short, friendly label of the installer's current step from its terminal
// output: only lines that start with a Braille spinner character (the installer draws
// one before each running step) count.
struct InstallerStepTracker {
    static QString initialLabel();  // "Setting up your Torvane app…"

    QString partialLine;                  // the unfinished last line seen so far
    QString currentLabel = initialLabel();  // the label last reported

    // Feeds a chunk of output; the new label when the step label changed.
    std::optional<QString> ingest(const QString& chunk);
    // The label of a step text: a known prefix's label, else the text without a trailing
    // "." or "…" and without " with npm|pnpm|yarn|bun|composer"; always ending in "…".
    static QString friendlyLabel(const QString& stepText);
};

} // namespace zenk

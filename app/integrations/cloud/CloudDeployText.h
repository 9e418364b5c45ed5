#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zenk::cloud {

// The text rules that turn the cloud tool's terminal output into what the deploy view
// shows and decides. Pure functions of their input; safe on any thread.
struct CloudDeployText {
    // Renders one chunk onto the rendered output the way a terminal would: a carriage
    // return redraws the line, cursor-up removes lines, erase sequences clear. Sequences
    // are recognised within one chunk only.
    static QString applyTerminalText(const QString& chunk, QString rendered);
    static int controlSequenceCount(const QString& parameters);
    static void applyControlSequence(QChar final, const QString& parameters, QString& rendered);
    static void eraseCurrentLine(QString& rendered);

    static QList<QJsonObject> jsonEvents(const QString& output);
    static std::optional<QString> failureMessage(const QString& output);
    static std::optional<QString> deployedURL(const QString& output);
    static std::optional<QString> deployDuration(const QString& output);
    static bool isBlankOutput(const QString& output);

    // Lines split at every newline character (LF, CR, CRLF and the Unicode separators).
    static QStringList splitLines(const QString& text);
};

} // namespace zenk::cloud

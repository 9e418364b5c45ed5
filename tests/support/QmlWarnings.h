#pragma once

// The lines of an application's output that come from Qt's QML engine: warnings that
// carry a QML location, binding and polish loops, script errors, failed assignments and
// missing types or modules. Header-only (Qt Core).
//
// Counted as well: the warning a test build prints when the application's GUI thread
// waits for a child process, a shell, the network or the helper (reportBlockingWait in
// platform/MainThread.h), which freezes the same windows.
//
// Not counted: the notice Qt WebEngine 6.4 prints about its own value types when its QML
// module loads ("QWebEngineLoadingInfo is neither a QObject, nor default- and
// copy-constructible"), which names no QML file and no type of ours.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace zenk::test {

inline QStringList qmlWarnings(const QByteArray& output)
{
    static const QRegularExpression pattern(QStringLiteral(
        "qrc:/|file:\\S*\\.qml|\\.qml:\\d+|\\bQML\\b|Binding loop|Polish loop|TypeError|ReferenceError|SyntaxError|"
        "Unable to assign|non-existent property|is not a type|module \"[^\"]*\" is not installed|qt\\.qml|"
        "\\[GUI thread\\] blocking wait:"));
    static const QRegularExpression webEngineNotice(QStringLiteral(
        "^QWebEngine\\w+ is neither a QObject, nor default- and copy-constructible\\. You should not use it as a QML type\\.$"));
    QStringList lines;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (webEngineNotice.match(text).hasMatch())
            continue;
        if (pattern.match(text).hasMatch())
            lines << text;
    }
    return lines;
}

} // namespace zenk::test

#pragma once

// What window tests share: the first visible item of a name, and the warnings of QML and
// JavaScript that a window test collects, whatever path they take:
// the engine's warnings signal, or Qt's message handler for what the items report
// themselves (binding loops, failed assignments). The platform's own notices are not the
// views' business and are only printed.

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <cstdio>
#include <utility>

namespace zenk::test {

// The first visible item of that name in the visual tree (list delegates have no QObject
// parent, so findChildren misses them).
inline QQuickItem* findVisible(QQuickItem* item, const QString& objectName)
{
    if (!item->isVisible())
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findVisible(child, objectName))
            return found;
    return nullptr;
}

inline QStringList& collectedQmlWarnings()
{
    static QStringList warnings;
    return warnings;
}

inline void collectQmlMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:")
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        collectedQmlWarnings() << message;
    fprintf(stderr, "%s\n", qPrintable(message));
}

// Starts collecting the process's QML messages and the engine's warnings.
inline void collectQmlWarnings(QQmlEngine& engine)
{
    qInstallMessageHandler(collectQmlMessage);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            collectedQmlWarnings() << warning.toString();
    });
}

// The warnings collected since the last call.
inline QStringList takeQmlWarnings() { return std::exchange(collectedQmlWarnings(), {}); }

} // namespace zenk::test

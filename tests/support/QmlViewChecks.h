#pragma once

// Checks for tests that load QML views: every QML warning is collected (the test fails
// on any), and items are found by object name among the visible ones.

#include <QByteArray>
#include <QMessageLogContext>
#include <QQuickItem>
#include <QString>
#include <QStringList>

namespace zenk::test {

// The QML and JavaScript warnings seen since the last clear.
inline QStringList& qmlWarnings()
{
    static QStringList messages;
    return messages;
}

// A message handler that keeps every warning of QML or JavaScript origin.
inline void collectQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:")
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        qmlWarnings() << message;
}

// The first visible item of that name in the visual tree below `item`.
inline QQuickItem* findVisibleItem(QQuickItem* item, const QString& objectName)
{
    if (item->objectName() == objectName && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findVisibleItem(child, objectName))
            return found;
    return nullptr;
}

} // namespace zenk::test

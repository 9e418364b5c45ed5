#pragma once

// Finding the items of a Qt Quick window by object name, for the window tests: the
// visual tree (delegates, headers, popups) and the object tree alike. Header-only: a test
// that includes it links Qt Quick.

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

namespace zenk::test {

// Every item of that name under `root`, in tree order, each once.
inline void findAllItems(QObject* root, const QString& name, QList<QObject*>& out)
{
    if (!root)
        return;
    if (root->objectName() == name && !out.contains(root))
        out.append(root);
    if (auto* window = qobject_cast<QQuickWindow*>(root))
        findAllItems(window->contentItem(), name, out);
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems())
            findAllItems(child, name, out);
    }
    for (QObject* child : root->children())
        findAllItems(child, name, out);
}

inline QObject* findItem(QObject* root, const QString& name)
{
    QList<QObject*> found;
    findAllItems(root, name, found);
    return found.value(0);
}

// The `text` of the item, or "<no NAME>" when there is none.
inline QString textOf(QObject* root, const QString& name)
{
    QObject* item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

inline QStringList textsOf(QObject* root, const QString& name)
{
    QList<QObject*> items;
    findAllItems(root, name, items);
    QStringList out;
    for (QObject* o : items)
        out.append(o->property("text").toString());
    return out;
}

inline bool isItemVisible(QObject* root, const QString& name)
{
    QObject* item = findItem(root, name);
    return item && item->property("visible").toBool();
}

} // namespace zenk::test

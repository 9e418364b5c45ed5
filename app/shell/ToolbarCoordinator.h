#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// One item a window puts in its toolbar: a button, a hosted view, a search field or a
// space. The coordinator hands out these objects as they are; it makes none itself.
class ToolbarItem : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Toolbar items are made by their window.")
    Q_PROPERTY(QString identifier READ identifier CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    ToolbarItem(const QString& identifier, const QString& label = {}, QObject* parent = nullptr)
        : QObject(parent), m_identifier(identifier), m_label(label)
    {
    }
    QString identifier() const { return m_identifier; }
    QString label() const { return m_label; }

private:
    QString m_identifier;
    QString m_label;
};

// The one toolbar answerer that the windows share: the default items in order, the
// allowed ones (default, then extra), and the item for an identifier. The three
// standard spaces are drawn by the toolbar itself, so no item is returned for them.
class ToolbarCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A window makes its toolbar coordinator.")
    Q_PROPERTY(QStringList defaultItemIdentifiers READ defaultItemIdentifiers CONSTANT)
public:
    static inline const QString flexibleSpace = QStringLiteral("FlexibleSpace");
    static inline const QString space = QStringLiteral("Space");
    static inline const QString inspectorTrackingSeparator = QStringLiteral("InspectorTrackingSeparator");

    ToolbarCoordinator(QList<ToolbarItem*> toolbarItems, QList<ToolbarItem*> extraItems, QObject* parent = nullptr);

    QStringList defaultItemIdentifiers() const;
    QStringList allowedItemIdentifiers() const;
    // The stored item (first of the default items, then the extra ones), or null; null
    // for the standard spaces.
    Q_INVOKABLE zenk::ToolbarItem* item(const QString& identifier) const;

private:
    QList<ToolbarItem*> m_toolbarItems;
    QList<ToolbarItem*> m_extraItems;
};

} // namespace zenk

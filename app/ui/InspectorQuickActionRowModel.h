#pragma once

#include "rules/InspectorQuickAction.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The inspector's quick-action row: which tiles show, in which order, what goes to the
// "More" menu, and the "Show in Row" customisation. The caller says which actions the
// current site offers (`availableActions`, raw values; every action by default) and
// performs the action the row reports through `performRequested`. The choice and order
// of the tiles live in the preference "inspectorQuickActions", shared by every row.
class InspectorQuickActionRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList availableActions READ availableActions WRITE setAvailableActions NOTIFY rowChanged)
    Q_PROPERTY(QString storedRow READ storedRow NOTIFY rowChanged)
    // Each entry: {raw, title, systemImage, help}.
    Q_PROPERTY(QVariantList visibleActions READ visibleActions NOTIFY rowChanged)
    Q_PROPERTY(QVariantList overflowActions READ overflowActions NOTIFY rowChanged)
    Q_PROPERTY(bool hasOverflow READ hasOverflow NOTIFY rowChanged)
    // The "Show in Row" switches: {raw, title, on, enabled}, available actions only.
    Q_PROPERTY(QVariantList customizeEntries READ customizeEntries NOTIFY rowChanged)
    Q_PROPERTY(QString dragged READ dragged NOTIFY draggedChanged)
    Q_PROPERTY(QString moreTitle READ moreTitle CONSTANT)
    Q_PROPERTY(QString moreSymbol READ moreSymbol CONSTANT)
    Q_PROPERTY(QString customizeTitle READ customizeTitle CONSTANT)
    Q_PROPERTY(QString showInRowTitle READ showInRowTitle CONSTANT)
    Q_PROPERTY(QString resetTitle READ resetTitle CONSTANT)

public:
    explicit InspectorQuickActionRowModel(QObject* parent = nullptr);

    QStringList availableActions() const { return m_available; }
    void setAvailableActions(const QStringList& raws);
    QString storedRow() const;
    QVariantList visibleActions() const;
    QVariantList overflowActions() const;
    bool hasOverflow() const;
    QVariantList customizeEntries() const;
    QString dragged() const { return m_dragged; }
    QString moreTitle() const { return QStringLiteral("More"); }
    QString moreSymbol() const { return QStringLiteral("ellipsis"); }
    QString customizeTitle() const { return QStringLiteral("Customize Row"); }
    QString showInRowTitle() const { return QStringLiteral("Show in Row"); }
    QString resetTitle() const { return QStringLiteral("Reset to Default"); }

    // A tile or menu entry was chosen: reported to the caller, unknown values dropped.
    Q_INVOKABLE void perform(const QString& raw);
    // "Show in Row": off removes the action from the stored order, on appends it; a
    // disabled switch changes nothing.
    Q_INVOKABLE void setShown(const QString& raw, bool on);
    Q_INVOKABLE void resetToDefault();
    // Reordering: the drag starts on a tile, each tile entered takes the dragged action
    // to its place (live), the drop ends it.
    Q_INVOKABLE void startDrag(const QString& raw);
    Q_INVOKABLE void dragEntered(const QString& targetRaw);
    Q_INVOKABLE bool drop();

    // The object name of an action's tile ("quickActionTile_" and the raw value), and the
    // action a tile of that name stands for: "" for any other item or an unknown action.
    // The drag finds the tile under the pointer by its name.
    Q_INVOKABLE static QString tileName(const QString& raw);
    Q_INVOKABLE static QString rawForTileName(const QString& objectName);

signals:
    void rowChanged();
    void draggedChanged();
    void performRequested(const QString& raw);

private:
    quickactions::Availability availability() const;
    void write(const QString& stored);

    QStringList m_available;
    QString m_dragged;
};

} // namespace zenk

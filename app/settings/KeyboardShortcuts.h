#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The application's eight keyboard shortcuts: their names (the shell registers an action
// under each), the Shortcuts pane's labels, and the combination the user recorded for
// each, kept in the preferences under "shortcuts/<name>" as portable key-sequence text.
struct KeyboardShortcuts {
    struct Shortcut {
        QString name;
        QString label;
    };
    // In the pane's order, which is also the order the shell registers them in.
    static const QList<Shortcut>& all();
    static QStringList names();
    // "" when none is recorded.
    static QString combination(const QString& name);
    // An empty text clears it.
    static void setCombination(const QString& name, const QString& sequence);
    // A pressed key with its modifiers (Qt::Key and Qt::KeyboardModifiers values) as
    // portable key-sequence text ("Ctrl+Shift+K"): "" when it cannot be a shortcut (a
    // lone modifier, or a plain key without Ctrl, Alt or Meta other than F1…F35).
    static QString sequenceFromKey(int key, int modifiers);
};

// The Shortcuts pane's table: one row per shortcut with its recorded combination.
class ShortcutsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
public:
    enum Role { LabelRole = Qt::UserRole + 1, NameRole, CombinationRole };
    explicit ShortcutsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A key pressed in a row's recorder: stores the combination; false (and nothing
    // stored) when the key cannot be a shortcut.
    Q_INVOKABLE bool recordKey(int row, int key, int modifiers);
    Q_INVOKABLE void clear(int row);
    Q_INVOKABLE void shown();

signals:
    void combinationsChanged();
};

} // namespace zenk

#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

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
    // An empty text clears it. The change is posted ("KeyboardShortcutsChanged"), so the
    // desktop's binding follows at once.
    static void setCombination(const QString& name, const QString& sequence);
    static inline const QString changedNotification = QStringLiteral("KeyboardShortcutsChanged");
    // The command a desktop's own keyboard settings bind to run the shortcut's action
    // ("Zenk zenk://shortcut/openDumps"); the running Zenk takes it over.
    static QString desktopCommand(const QString& name);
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
    Q_PROPERTY(bool desktopBindsShortcuts READ desktopBindsShortcuts NOTIFY desktopBindingChanged)
    Q_PROPERTY(QString desktopNote READ desktopNote NOTIFY desktopBindingChanged)
public:
    enum Role { LabelRole = Qt::UserRole + 1, NameRole, CombinationRole, CommandRole };
    explicit ShortcutsModel(QObject* parent = nullptr);

    // Whether the desktop binds the recorded combinations system-wide (its
    // GlobalShortcuts portal answered); the shell tells, none: taken as no.
    static void setDesktopBinding(std::function<bool()> binds);
    bool desktopBindsShortcuts() const;
    // Said in the pane where the desktop does not bind them: where they work, and how to
    // bind the commands instead; "" where it does.
    QString desktopNote() const;
    // The shell learned whether the desktop binds them.
    static void desktopBindingKnown();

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
    void desktopBindingChanged();
};

} // namespace zenk

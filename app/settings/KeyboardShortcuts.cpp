/*
 * Stores one key combination per named action and offers the actions as a list model that records
 * key presses. A press goes through sequenceFromKey, which turns it into text or refuses it, then
 * through setCombination, which stores it and tells the application over AppEvents. Row numbers
 * are positions in the fixed list of all(), which the model and its editing calls share. Whether
 * the desktop itself binds shortcuts is asked of a function set at run time, and a second
 * notification tells the models to signal that the answer may have changed.
 */
#include "settings/KeyboardShortcuts.h"

#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"


namespace zenk {

namespace {

QString keyOf(const QString& name) { return QStringLiteral("shortcuts/") + name; }

} // namespace

// A name is part of both the storage key and the desktop command, so renaming one loses its stored
// combination and breaks commands users have set up. Labels can change freely; the order decides
// the rows.
const QList<KeyboardShortcuts::Shortcut>& KeyboardShortcuts::all()
{
    static const QList<Shortcut> list = {
        {"openLastSiteInWrenlow", "Open the Last Visited Site Path in Yerrow/Wrenlow:"},
        {"openLastSiteInTerminal", "Open the Last Visited Site Path in Your Terminal:"},
        {"showSites", "Open Sites List:"},
        {"openDumps", "Open Insights:"},
        {"toggleDumps", "Toggle Runtime Context:"},
        {"clearDumps", "Clear Insights:"},
        {"openMails", "Open Mails:"},
        {"createSite", "Create New Site:"},
    };
    return list;
}

QStringList KeyboardShortcuts::names()
{
    QStringList list;
    for (const Shortcut& shortcut : all())
        list << shortcut.name;
    return list;
}

QString KeyboardShortcuts::combination(const QString& name)
{
    // An action without a stored combination gives an empty string.
    return UserDefaults::stringValue(keyOf(name)).value_or(QString());
}

void KeyboardShortcuts::setCombination(const QString& name, const QString& sequence)
{
    // Clearing removes the key instead of storing an empty text. Listeners are told in both cases,
    // after the write, so they read the new state.
    if (sequence.isEmpty())
        UserDefaults::remove(keyOf(name));
    else
        UserDefaults::setValue(keyOf(name), sequence);
    AppEvents::shared().notify(changedNotification);
}

QString KeyboardShortcuts::desktopCommand(const QString& name)
{
    return QStringLiteral("Zenk zenk://shortcut/") + name;
}

namespace {

std::function<bool()>& desktopBinding()
{
    static std::function<bool()> binds;
    return binds;
}

const QString desktopBindingKnownNotification = QStringLiteral("KeyboardShortcutsDesktopBindingKnown");

} // namespace

// Tells nobody by itself: models signal a change only after desktopBindingKnown is called.
void ShortcutsModel::setDesktopBinding(std::function<bool()> binds) { desktopBinding() = std::move(binds); }

void ShortcutsModel::desktopBindingKnown() { AppEvents::shared().notify(desktopBindingKnownNotification); }

// Until a function is set this is false; the first test matters because calling an empty
// std::function throws.
bool ShortcutsModel::desktopBindsShortcuts() const { return desktopBinding() && desktopBinding()(); }

QString ShortcutsModel::desktopNote() const
{
    if (desktopBindsShortcuts())
        return {};
    return QStringLiteral("This desktop offers no global shortcuts to applications (no GlobalShortcuts portal), so the "
                          "combinations below work only while a Zenk window is active. To use a shortcut anywhere, "
                          "add it in your desktop's keyboard settings with the command shown under it.");
}

// Control and Shift with K give "Ctrl+Shift+K", F5 alone gives "F5", and Shift with K gives an
// empty string, meaning the press is not usable.
QString KeyboardShortcuts::sequenceFromKey(int key, int modifiers)
{
    QString name;
    bool functionKey = false;
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        // Qt's codes for these keys equal the characters' own codes, with letters in upper case.
        name = QChar(key);
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // The function key codes are consecutive, so F5 is Key_F1 + 4 and yields 4 + 1 = 5.
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
        functionKey = true;
    } else {
        static const QList<std::pair<int, const char*>> named = {
            {Qt::Key_Space, "Space"}, {Qt::Key_Return, "Return"}, {Qt::Key_Tab, "Tab"},
            {Qt::Key_Backspace, "Backspace"}, {Qt::Key_Delete, "Del"}, {Qt::Key_Home, "Home"},
            {Qt::Key_End, "End"}, {Qt::Key_Left, "Left"}, {Qt::Key_Right, "Right"}, {Qt::Key_Up, "Up"},
            {Qt::Key_Down, "Down"}, {Qt::Key_PageUp, "PgUp"}, {Qt::Key_PageDown, "PgDown"},
            {Qt::Key_Comma, ","}, {Qt::Key_Period, "."}, {Qt::Key_Slash, "/"}, {Qt::Key_Semicolon, ";"},
            {Qt::Key_Minus, "-"}, {Qt::Key_Equal, "="}, {Qt::Key_BracketLeft, "["}, {Qt::Key_BracketRight, "]"}};
        // A key not in the table leaves the name empty and is refused below. That covers a
        // modifier pressed on its own, which arrives as a key too.
        for (const auto& [code, text] : named) {
            if (code == key)
                name = QLatin1String(text);
        }
    }
    if (name.isEmpty())
        return {};
    // Shift does not count, as Shift with a letter is ordinary typing. Function keys type nothing
    // and may stand alone.
    const bool command = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!command && !functionKey)
        return {};
    // The modifiers are added in a fixed order, so one combination always gives the same text.
    QString sequence;
    if (modifiers & Qt::ControlModifier)
        sequence += QStringLiteral("Ctrl+");
    if (modifiers & Qt::AltModifier)
        sequence += QStringLiteral("Alt+");
    if (modifiers & Qt::ShiftModifier)
        sequence += QStringLiteral("Shift+");
    if (modifiers & Qt::MetaModifier)
        sequence += QStringLiteral("Meta+");
    return sequence + name;
}

ShortcutsModel::ShortcutsModel(QObject* parent) : QAbstractListModel(parent)
{
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name) {
        // AppEvents carries other notifications too, such as the one setCombination sends, so the
        // name has to be checked.
        if (name == desktopBindingKnownNotification)
            emit desktopBindingChanged();
    });
}

int ShortcutsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : int(KeyboardShortcuts::all().size());
}

QVariant ShortcutsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& shortcut = KeyboardShortcuts::all().at(index.row());
    switch (role) {
    case LabelRole: return shortcut.label;
    case NameRole: return shortcut.name;
    // Read from the store on each call, so a dataChanged signal is enough to refresh a row.
    case CombinationRole: return KeyboardShortcuts::combination(shortcut.name);
    case CommandRole: return KeyboardShortcuts::desktopCommand(shortcut.name);
    default: return {};
    }
}

QHash<int, QByteArray> ShortcutsModel::roleNames() const
{
    return {{LabelRole, "label"}, {NameRole, "name"}, {CombinationRole, "combination"}, {CommandRole, "command"}};
}

bool ShortcutsModel::recordKey(int row, int key, int modifiers)
{
    if (row < 0 || row >= rowCount())
        return false;
    const QString sequence = KeyboardShortcuts::sequenceFromKey(key, modifiers);
    // A refused press returns false and leaves the earlier combination in place.
    if (sequence.isEmpty())
        return false;
    KeyboardShortcuts::setCombination(KeyboardShortcuts::all().at(row).name, sequence);
    // Must follow the write, because views read the combination again on this signal.
    emit dataChanged(index(row), index(row), {CombinationRole});
    emit combinationsChanged();
    return true;
}

void ShortcutsModel::clear(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // The empty sequence makes setCombination remove the stored entry.
    KeyboardShortcuts::setCombination(KeyboardShortcuts::all().at(row).name, {});
    emit dataChanged(index(row), index(row), {CombinationRole});
    emit combinationsChanged();
}

void ShortcutsModel::shown()
{
    trackEvent(QStringLiteral("open_shortcuts_settings"));
}

} // namespace zenk

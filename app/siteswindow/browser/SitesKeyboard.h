#pragma once

#include "sites/KestroSite.h"

#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// A key press as the sites browser sees it. On Linux the command key is Control; the
// platform's Control is Meta and Option is Alt.
struct BrowserKeyPress {
    enum class Key { downArrow, upArrow, returnKey, deleteKey, escape, other };
    Key key = Key::other;
    QString characters;
    bool command = false;
    bool control = false;
    bool option = false;
    // From a Qt key event: key code, text and modifiers. The keypad's Enter reports
    // U+0003 as its character, as the browser's table expects.
    static BrowserKeyPress fromQt(int key, const QString& text, int modifiers);
};

// What a key press does in the browser; `handled` false leaves it to the platform.
struct BrowserKeyEffect {
    enum class Action { none, moveDown, moveUp, openSelected, typeAheadDelete, clearTypeAhead, typeAhead };
    Action action = Action::none;
    bool handled = false;
    QString characters;
};
BrowserKeyEffect keyEffect(const BrowserKeyPress& press, bool hasSelection, bool typeAheadEmpty);

// The index the selection moves to: one step within the order (no wrapping); from
// nowhere, the first (down) or the last (up). None for an empty order.
std::optional<int> moveTarget(const QList<KestroSitePtr>& order, const std::optional<QString>& selectedId, int step);

// The type-ahead buffer: characters within one second of each other add up; a longer
// pause starts again. The clock is injected (milliseconds).
class TypeAhead {
public:
    using Clock = std::function<qint64()>;
    explicit TypeAhead(Clock clock);
    void type(const QString& character);
    // Removes the last character; false when the buffer was empty.
    bool deleteLast();
    void clear() { m_buffer.clear(); }
    QString buffer() const { return m_buffer; }
    // The first site of the order whose name, or else display URL, starts with the
    // normalised buffer; none for an empty buffer or no match.
    std::optional<int> match(const QList<KestroSitePtr>& order) const;

private:
    Clock m_clock;
    QString m_buffer;
    std::optional<qint64> m_last; // the distant past until the first key
};

} // namespace zenk

/*
 * Turns a key press into an effect for a list of sites, finds the index a selection step lands on,
 * and looks sites up by typed text. A raw Qt event goes through fromQt first, and keyEffect then
 * only names an action from the press and two flags, changing no state itself. The one lasting
 * state is the type-ahead buffer with the time of its last key. Both moveTarget and match answer
 * with an index into the order they are given, so that index holds for the same list only.
 */
#include "SitesKeyboard.h"

#include "SitesSections.h"

#include <QChar>

#include <algorithm>

namespace zenk {

BrowserKeyPress BrowserKeyPress::fromQt(int key, const QString& text, int modifiers)
{
    BrowserKeyPress press;
    press.characters = text;
    press.command = modifiers & Qt::ControlModifier;
    press.control = modifiers & Qt::MetaModifier;
    press.option = modifiers & Qt::AltModifier;
    switch (key) {
    case Qt::Key_Down: press.key = Key::downArrow; break;
    case Qt::Key_Up: press.key = Key::upArrow; break;
    case Qt::Key_Return: press.key = Key::returnKey; break;
    case Qt::Key_Backspace: press.key = Key::deleteKey; break;
    case Qt::Key_Escape: press.key = Key::escape; break;
    // The key itself stays Key::other, so keyEffect passes its switch and recognises the keypad's
    // Enter by this character.
    case Qt::Key_Enter: press.characters = QString(QChar(0x0003)); break;
    default: break;
    }
    return press;
}

BrowserKeyEffect keyEffect(const BrowserKeyPress& press, bool hasSelection, bool typeAheadEmpty)
{
    using Action = BrowserKeyEffect::Action;
    // Shift is not tested, so capitals and shifted symbols still reach the type-ahead.
    if (press.command || press.control || press.option)
        return {};
    switch (press.key) {
    case BrowserKeyPress::Key::downArrow: return {Action::moveDown, true, {}};
    case BrowserKeyPress::Key::upArrow: return {Action::moveUp, true, {}};
    case BrowserKeyPress::Key::returnKey:
        return hasSelection ? BrowserKeyEffect{Action::openSelected, true, {}} : BrowserKeyEffect{};
    case BrowserKeyPress::Key::deleteKey:
        return typeAheadEmpty ? BrowserKeyEffect{} : BrowserKeyEffect{Action::typeAheadDelete, true, {}};
    case BrowserKeyPress::Key::escape: return {Action::clearTypeAhead, true, {}};
    case BrowserKeyPress::Key::other: break;
    }
    if (press.characters == QString(QChar(0x0003)) && hasSelection)
        return {Action::openSelected, true, {}};
    // Counted in code points: an emoji held as two QChars is still one character, while a key text
    // of several characters is left unhandled.
    const QList<uint> scalars = press.characters.toUcs4();
    if (scalars.size() == 1) {
        const uint c = scalars.first();
        const bool control = QChar::category(c) == QChar::Other_Control;
        if (!control && !QChar::isSpace(c))
            return {Action::typeAhead, true, press.characters};
    }
    return {};
}

std::optional<int> moveTarget(const QList<KestroSitePtr>& order, const std::optional<QString>& selectedId, int step)
{
    if (order.isEmpty())
        return std::nullopt;
    if (selectedId) {
        for (int i = 0; i < order.size(); ++i) {
            // The clamp stops at the ends: with three sites, index 2 and step 1 give clamp(3, 0,
            // 2) = 2.
            if (order.at(i)->id() == *selectedId)
                return std::clamp(i + step, 0, int(order.size()) - 1);
        }
    }
    // Also reached when the selected site is not in this order, for example because its section is
    // collapsed.
    return step < 0 ? int(order.size()) - 1 : 0;
}

TypeAhead::TypeAhead(Clock clock) : m_clock(std::move(clock)) {}

void TypeAhead::type(const QString& character)
{
    const qint64 now = m_clock();
    // A key exactly 1000 ms after the last still adds to the buffer; from 1001 ms it starts a new
    // one.
    if (!m_last || now - *m_last > 1000)
        m_buffer.clear();
    m_buffer += character;
    m_last = now;
}

bool TypeAhead::deleteLast()
{
    if (m_buffer.isEmpty())
        return false;
    m_buffer.chop(1);
    return true;
}

std::optional<int> TypeAhead::match(const QList<KestroSitePtr>& order) const
{
    const QString query = normalizedText(m_buffer);
    if (query.isEmpty())
        return std::nullopt;
    // Name and URL are tried site by site, so an earlier site matching by URL wins over a later
    // one matching by name.
    for (int i = 0; i < order.size(); ++i) {
        const KestroSitePtr& site = order.at(i);
        if (normalizedText(site->site()).startsWith(query) || normalizedText(displayUrl(site->url())).startsWith(query))
            return i;
    }
    return std::nullopt;
}

} // namespace zenk

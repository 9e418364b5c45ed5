/*
 * Turns a highlighted search result into a tint rectangle and a scroll offset. A started highlight
 * leads to a delayed lookup by object name; the found item becomes the target, and each geometry
 * change of it or its ancestors up to the frame runs the placement again. Inputs may arrive in any
 * order, because placing does nothing until both a target and a frame exist. The target, the
 * tint's visibility and the settling flag are separate state, which lets a tint fade after its
 * target is dropped.
 */
#include "SettingsHighlightPlacement.h"

#include "ui/rules/CentredScroll.h"

namespace zenk {

namespace {

// The first item named `name` among `item` and the items drawn inside it, depth first.
QQuickItem* findNamed(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    // These are the visual children, which can differ from the QObject children. The const local
    // list keeps the loop from detaching it.
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

SettingsHighlightPlacement::SettingsHighlightPlacement(QObject* parent)
    : SettingsHighlightPlacement(QtSettingsTimer::factory(), parent)
{
}

// The factory has to be declared before both timers, since their initialisers call it.
SettingsHighlightPlacement::SettingsHighlightPlacement(SettingsTimerFactory timers, QObject* parent)
    : QObject(parent), m_timers(std::move(timers)), m_lookup(m_timers()), m_settle(m_timers())
{
}

SettingsHighlightPlacement::~SettingsHighlightPlacement() { unwatch(); }

void SettingsHighlightPlacement::setHighlighter(SettingsSearchHighlighter* highlighter)
{
    if (m_highlighter == highlighter)
        return;
    // The old highlighter may live on, so its connections go first; otherwise its signals would
    // still move the tint.
    for (const auto& c : std::as_const(m_highlighterConnections))
        disconnect(c);
    m_highlighterConnections.clear();
    m_highlighter = highlighter;
    if (highlighter) {
        m_highlighterConnections << connect(highlighter, &SettingsSearchHighlighter::highlightStarted, this,
                                            [this] { m_lookup->start(lookupDelay, [this] { lookUp(); }); })
                                 << connect(highlighter, &SettingsSearchHighlighter::highlightCleared, this,
                                            [this] { hide(true); });
    }
    emit inputsChanged();
}

void SettingsHighlightPlacement::setRoot(QObject* root)
{
    if (m_root == root)
        return;
    m_root = root;
    // Another pane was loaded: the tint of the one before goes (a lookup still waiting
    // finds its row in the new pane).
    hide();
    emit inputsChanged();
}

void SettingsHighlightPlacement::setFrame(QQuickItem* frame)
{
    if (m_frame == frame)
        return;
    m_frame = frame;
    // The watched chain ends at the frame, so another frame needs another chain.
    if (m_target)
        watchTarget();
    place();
    emit inputsChanged();
}

void SettingsHighlightPlacement::setViewHeight(qreal height)
{
    if (qFuzzyCompare(m_viewHeight, height))
        return;
    m_viewHeight = height;
    place();
    emit inputsChanged();
}

void SettingsHighlightPlacement::setContentHeight(qreal height)
{
    if (qFuzzyCompare(m_contentHeight, height))
        return;
    m_contentHeight = height;
    place();
    emit inputsChanged();
}

void SettingsHighlightPlacement::lookUp()
{
    // The name is read when the delay ends, not when the highlight started. A root that is no item
    // casts to null and finds nothing.
    QQuickItem* found = m_highlighter ? findNamed(qobject_cast<QQuickItem*>(m_root.data()), m_highlighter->currentName()) : nullptr;
    // An empty name would match the first unnamed item, so such a find is thrown away.
    if (!found || m_highlighter->currentName().isEmpty()) {
        hide();
        return;
    }
    m_target = found;
    m_following = true;
    // After this only `following` ends; the tint and the scroll target are still updated when the
    // row moves.
    m_settle->start(settleTime, [this] {
        m_following = false;
        emit placementChanged();
    });
    watchTarget();
    place();
}

void SettingsHighlightPlacement::hide(bool fade)
{
    unwatch();
    m_settle->stop();
    // A fading tint keeps its place: the row it covered is still there.
    const bool was = m_target || m_following || (m_tintVisible && !fade);
    m_target = nullptr;
    m_following = false;
    if (!fade)
        m_tintVisible = false;
    if (was)
        emit placementChanged();
}

void SettingsHighlightPlacement::watchTarget()
{
    // Reparenting calls this again, so the old connections go first and none is doubled.
    unwatch();
    // The row's place in the frame changes when it or any item between it and the frame
    // moves, and its size when it resizes.
    for (QQuickItem* item = m_target; item && item != m_frame; item = item->parentItem()) {
        for (auto signal : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                            &QQuickItem::heightChanged})
            m_watched << connect(item, signal, this, &SettingsHighlightPlacement::place);
        m_watched << connect(item, &QQuickItem::parentChanged, this, &SettingsHighlightPlacement::watchTarget);
        m_watched << connect(item, &QObject::destroyed, this, [this] { hide(); });
    }
}

void SettingsHighlightPlacement::unwatch()
{
    for (const auto& c : std::as_const(m_watched))
        disconnect(c);
    m_watched.clear();
}

void SettingsHighlightPlacement::place()
{
    if (!m_target || !m_frame)
        return;
    // A row at (20, 100) of 300 by 40 gets the tint (12, 96, 316, 48). The scroll offset is worked
    // out from the row itself, without the margins.
    const QPointF where = m_target->mapToItem(m_frame, QPointF(0, 0));
    const qreal w = m_target->width();
    const qreal h = m_target->height();
    m_tint = QRectF(where.x() - marginX, where.y() - marginY, w + 2 * marginX, h + 2 * marginY);
    m_tintVisible = true;
    m_scrollTarget = centredScrollOffset(where.y(), h, m_viewHeight, m_contentHeight);
    emit placementChanged();
}

} // namespace zenk

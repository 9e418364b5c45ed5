#pragma once

#include "settings/SettingsSearch.h"
#include "settings/SettingsTimer.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zenk {

// Where the search's tint lies and where the page scrolls for it. The highlighter names
// the row (an item whose object name is the anchor's); a short while after a highlight
// starts (the pane it opened lays itself out first) the row is looked up in `root`, and
// the tint is placed around it in the coordinates of `frame` (the scrolled content). It
// follows the row whenever the row or anything around it moves or resizes, and for a
// short while the scroll target follows too, so the row stays in the middle while the
// pane settles. A cleared highlight fades the tint out where it stands; a missing row,
// a row that goes or another pane removes it at once.
class SettingsHighlightPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zenk::SettingsSearchHighlighter* highlighter READ highlighter WRITE setHighlighter NOTIFY inputsChanged)
    // The pane's content (a Loader's item: any object, searched when it is an item).
    Q_PROPERTY(QObject* root READ root WRITE setRoot NOTIFY inputsChanged)
    Q_PROPERTY(QQuickItem* frame READ frame WRITE setFrame NOTIFY inputsChanged)
    Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY inputsChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight WRITE setContentHeight NOTIFY inputsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY placementChanged)
    Q_PROPERTY(QRectF tint READ tint NOTIFY placementChanged)
    Q_PROPERTY(qreal scrollTarget READ scrollTarget NOTIFY placementChanged)
    Q_PROPERTY(bool following READ following NOTIFY placementChanged)
    // Whether the tint is drawn at all, and the opacity it moves to (over fadeDuration,
    // easing in and out): 1 while its row is highlighted, 0 while it fades out.
    Q_PROPERTY(bool tintVisible READ tintVisible NOTIFY placementChanged)
    Q_PROPERTY(qreal tintOpacity READ tintOpacity NOTIFY placementChanged)
    Q_PROPERTY(int fadeDuration READ fadeDurationValue CONSTANT)
public:
    static constexpr int lookupDelay = 100;
    static constexpr int settleTime = 600;
    // The tint reaches this far beyond its row on each side.
    static constexpr qreal marginX = 8;
    static constexpr qreal marginY = 4;
    // Milliseconds of the tint's fade in and out.
    static constexpr int fadeDuration = 350;

    explicit SettingsHighlightPlacement(QObject* parent = nullptr);
    SettingsHighlightPlacement(SettingsTimerFactory timers, QObject* parent = nullptr);
    ~SettingsHighlightPlacement() override;

    SettingsSearchHighlighter* highlighter() const { return m_highlighter; }
    void setHighlighter(SettingsSearchHighlighter* highlighter);
    QObject* root() const { return m_root; }
    void setRoot(QObject* root);
    QQuickItem* frame() const { return m_frame; }
    void setFrame(QQuickItem* frame);
    qreal viewHeight() const { return m_viewHeight; }
    void setViewHeight(qreal height);
    qreal contentHeight() const { return m_contentHeight; }
    void setContentHeight(qreal height);

    bool shown() const { return m_target && m_frame; }
    QRectF tint() const { return m_tint; }
    qreal scrollTarget() const { return m_scrollTarget; }
    // Whether the view keeps its scroll on the target (while a pane just opened settles).
    bool following() const { return m_following && shown(); }
    QQuickItem* target() const { return m_target; }
    bool tintVisible() const { return m_tintVisible; }
    qreal tintOpacity() const { return shown() ? 1.0 : 0.0; }
    int fadeDurationValue() const { return fadeDuration; }

signals:
    void inputsChanged();
    void placementChanged();

private:
    void lookUp();
    // Without `fade` the tint is removed at once.
    void hide(bool fade = false);
    void watchTarget();
    void unwatch();
    void place();

    SettingsTimerFactory m_timers;
    std::unique_ptr<SettingsTimer> m_lookup;
    std::unique_ptr<SettingsTimer> m_settle;
    QPointer<SettingsSearchHighlighter> m_highlighter;
    QPointer<QObject> m_root;
    QPointer<QQuickItem> m_frame;
    QPointer<QQuickItem> m_target;
    qreal m_viewHeight = 0;
    qreal m_contentHeight = 0;
    QRectF m_tint;
    bool m_tintVisible = false;
    qreal m_scrollTarget = 0;
    bool m_following = false;
    QList<QMetaObject::Connection> m_highlighterConnections;
    QList<QMetaObject::Connection> m_watched;
};

} // namespace zenk

#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "WindowPresence.h"

class QQmlEngine;
class QJSEngine;

namespace zenk {

// The one clock of the animated pictures: seconds since 2001-01-01 00:00 UTC, ticking 30
// times a second while a watched window can be seen (shown, not minimised, not covered)
// and not at all otherwise. Tests fix the time. Every picture reads `now`; none keeps a
// timer of its own.
class WhatsNewClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double now READ now NOTIFY tick)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    static WhatsNewClock& shared();
    static WhatsNewClock* create(QQmlEngine*, QJSEngine*);

    double now() const { return m_now; }
    bool running() const { return m_timer.isActive(); }
    // The pictures' windows: the clock runs while one of them can be seen.
    Q_INVOKABLE void watchWindow(QWindow* window);
    // Tests: a fixed time (the clock stops), or back to the system clock.
    void setFixedTime(double seconds);
    void clearFixedTime();
    // The system clock in the pictures' unit.
    static double systemNow();

signals:
    void tick();
    void runningChanged();

private:
    WhatsNewClock();
    void update();
    void advance();

    QTimer m_timer;
    double m_now = 0;
    std::optional<double> m_fixed;
    QList<QPointer<WindowPresence>> m_windows;
};

// The pictures' timelines for the views: each call returns what one frame draws.
class WhatsNewMocks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit WhatsNewMocks(QObject* parent = nullptr) : QObject(parent) {}

    // {ending, caret}
    Q_INVOKABLE QVariantMap prompt(double clock) const;
    // {spinnerAngle, cursor, database}
    Q_INVOKABLE QVariantMap cloud(double clock) const;
    // {command, caret, output, finished (names), running ("" or spinner and name), finalLine ("" or text)}
    Q_INVOKABLE QVariantMap terminal(double elapsed) const;
    // {x, y, scale}
    Q_INVOKABLE QVariantMap editBadge(double elapsed) const;
    // The 14 bar heights.
    Q_INVOKABLE QVariantList dictationBars(double clock) const;
    Q_INVOKABLE QString viteLine(double clock) const;
    // {t, p, reply, typing, x, pricing, pointerX, pointerY, pointerOpacity, badgeScale,
    //  chatWidth, cards (3 progresses), dots (3 opacities)}
    Q_INVOKABLE QVariantMap studioSite(double elapsed) const;
    // `color` with its saturation scaled towards its own grey.
    Q_INVOKABLE static QColor desaturated(const QColor& color, double saturation);
};

// The arrow pointer of the pictures: the outline filled black over a white rim.
class WhatsNewCursor : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit WhatsNewCursor(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

// A vertical fade from opaque `color` to clear, painted over a picture whose bottom
// should disappear into the card behind it.
class WhatsNewFade : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double from READ from WRITE setFrom NOTIFY colorChanged)
    Q_PROPERTY(double to READ to WRITE setTo NOTIFY colorChanged)
public:
    explicit WhatsNewFade(QQuickItem* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    double from() const { return m_from; }
    void setFrom(double value);
    double to() const { return m_to; }
    void setTo(double value);
    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor m_color = Qt::white;
    double m_from = 0.55;
    double m_to = 0.97;
};

} // namespace zenk

#include "WhatsNewMockSupport.h"

#include "ui/rules/WhatsNewTimelines.h"

#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include <cmath>

namespace zenk {

using namespace whatsnew;

// --- clock ---

WhatsNewClock::WhatsNewClock()
{
    m_timer.setInterval(33);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &WhatsNewClock::advance);
    m_now = systemNow();
}

WhatsNewClock& WhatsNewClock::shared()
{
    static auto* clock = new WhatsNewClock;
    return *clock;
}

WhatsNewClock* WhatsNewClock::create(QQmlEngine*, QJSEngine*)
{
    WhatsNewClock* clock = &shared();
    QQmlEngine::setObjectOwnership(clock, QQmlEngine::CppOwnership);
    return clock;
}

double WhatsNewClock::systemNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - clockOriginUnixSeconds;
}

void WhatsNewClock::watchWindow(QWindow* window)
{
    if (!window)
        return;
    for (const QPointer<WindowPresence>& watched : m_windows)
        if (watched && watched->window() == window)
            return;
    auto* presence = new WindowPresence(this);
    presence->setWindow(window);
    m_windows << presence;
    connect(presence, &WindowPresence::shownChanged, this, &WhatsNewClock::update);
    // A window that goes away stops counting; its presence goes with it.
    connect(window, &QObject::destroyed, presence, &QObject::deleteLater);
    connect(presence, &QObject::destroyed, this, &WhatsNewClock::update, Qt::QueuedConnection);
    update();
}

void WhatsNewClock::setFixedTime(double seconds)
{
    m_fixed = seconds;
    m_now = seconds;
    update();
    emit tick();
}

void WhatsNewClock::clearFixedTime()
{
    m_fixed.reset();
    update();
    advance();
}

void WhatsNewClock::update()
{
    m_windows.removeAll(nullptr);
    bool anyVisible = false;
    for (const QPointer<WindowPresence>& presence : m_windows)
        anyVisible = anyVisible || presence->shown();
    const bool run = anyVisible && !m_fixed;
    if (run == m_timer.isActive())
        return;
    if (run) {
        m_timer.start();
        advance();
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

void WhatsNewClock::advance()
{
    m_now = m_fixed ? *m_fixed : systemNow();
    emit tick();
}

// --- timelines for the views ---

QVariantMap WhatsNewMocks::prompt(double clock) const
{
    const TypedPlaceholder line = typedPlaceholder(clock);
    return {{QStringLiteral("ending"), line.ending}, {QStringLiteral("caret"), line.caretVisible}};
}

QVariantMap WhatsNewMocks::cloud(double clock) const
{
    return {{QStringLiteral("spinnerAngle"), cloudSpinnerStep(clock) * 45},
            {QStringLiteral("cursor"), cloudCursorVisible(clock)},
            {QStringLiteral("database"), servicesDatabaseValue(clock)}};
}

QVariantMap WhatsNewMocks::terminal(double elapsed) const
{
    const TerminalScene scene = terminalScene(elapsed);
    const QStringList steps = terminalSetupSteps();
    QVariantList finished;
    for (int i = 0; i < scene.finishedSteps; ++i)
        finished << steps.at(i);
    const QString running = scene.runningStep >= 0
        ? terminalSpinnerFrames().at(scene.spinnerFrame) + QLatin1Char(' ') + steps.at(scene.runningStep)
        : QString();
    return {{QStringLiteral("command"), terminalCommand().left(scene.typedCharacters)},
            {QStringLiteral("caret"), scene.caretVisible},
            {QStringLiteral("output"), scene.output},
            {QStringLiteral("finished"), finished},
            {QStringLiteral("running"), running},
            {QStringLiteral("finalLine"), scene.finalLine ? terminalFinalLine() : QString()}};
}

QVariantMap WhatsNewMocks::editBadge(double elapsed) const
{
    const EditBadgeFrame frame = editBadgeFrame(elapsed);
    return {{QStringLiteral("x"), frame.pointerOffset.x()},
            {QStringLiteral("y"), frame.pointerOffset.y()},
            {QStringLiteral("scale"), frame.badgeScale}};
}

QVariantList WhatsNewMocks::dictationBars(double clock) const
{
    QVariantList bars;
    bars.reserve(dictationBarCount);
    for (int i = 0; i < dictationBarCount; ++i)
        bars << dictationBarHeight(i, clock);
    return bars;
}

QString WhatsNewMocks::viteLine(double clock) const
{
    return viteLines().at(viteLineIndex(clock));
}

QVariantMap WhatsNewMocks::studioSite(double elapsed) const
{
    const StudioSiteFrame f = studioSiteFrame(elapsed);
    return {{QStringLiteral("t"), f.t},
            {QStringLiteral("p"), f.p},
            {QStringLiteral("reply"), f.reply},
            {QStringLiteral("typing"), f.replyTyping},
            {QStringLiteral("x"), f.x},
            {QStringLiteral("pricing"), f.pricingShown},
            {QStringLiteral("pointerX"), f.pointerOffset.x()},
            {QStringLiteral("pointerY"), f.pointerOffset.y()},
            {QStringLiteral("pointerOpacity"), f.pointerOpacity},
            {QStringLiteral("badgeScale"), f.badgeScale},
            {QStringLiteral("chatWidth"), f.chatWidth},
            {QStringLiteral("cards"), QVariantList{f.cards[0], f.cards[1], f.cards[2]}},
            {QStringLiteral("dots"), QVariantList{typingDotOpacity(0, f.t), typingDotOpacity(1, f.t),
                                                  typingDotOpacity(2, f.t)}}};
}

QColor WhatsNewMocks::desaturated(const QColor& color, double saturation)
{
    const double luma = 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF();
    const auto mix = [&](double channel) { return float(luma + (channel - luma) * saturation); };
    return QColor::fromRgbF(mix(color.redF()), mix(color.greenF()), mix(color.blueF()), color.alphaF());
}

// --- cursor and fade ---

WhatsNewCursor::WhatsNewCursor(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setImplicitWidth(13);
    setImplicitHeight(21);
    setAntialiasing(true);
}

void WhatsNewCursor::paint(QPainter* painter)
{
    const QList<QPointF> points = cursorOutline(QSizeF(width(), height()));
    QPainterPath path;
    path.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    path.closeSubpath();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen rim(Qt::white, 3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    rim.setMiterLimit(10);
    painter->strokePath(path, rim);
    painter->fillPath(path, Qt::black);
}

WhatsNewFade::WhatsNewFade(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void WhatsNewFade::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void WhatsNewFade::setFrom(double value)
{
    m_from = value;
    emit colorChanged();
    update();
}

void WhatsNewFade::setTo(double value)
{
    m_to = value;
    emit colorChanged();
    update();
}

void WhatsNewFade::paint(QPainter* painter)
{
    // What the picture keeps fully visible above `from` is left alone; below it the
    // covering colour rises to opaque at `to`.
    QLinearGradient gradient(0, 0, 0, height());
    QColor clear = m_color;
    clear.setAlphaF(0);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(m_from, clear);
    gradient.setColorAt(m_to, m_color);
    gradient.setColorAt(1, m_color);
    painter->fillRect(QRectF(0, 0, width(), height()), gradient);
}

} // namespace zenk

#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>

#include <optional>

namespace zenk {

// Whether windows on this Qt platform report where they are on screen and may be put
// somewhere: X11 does; on Wayland the compositor places every window and a window's
// position always reads 0,0.
bool platformReportsWindowPositions(const QString& platformName);

// Whether windows on this Qt platform stay above the others when they ask to (the
// stays-on-top flag): X11 window managers honour it; Wayland has no such request.
bool windowsCanStayOnTop(const QString& platformName);

// A window's frame as the preferences keep it: its size always, its position only when
// a platform that reports positions saw it (stored as a rectangle; a size alone
// otherwise).
class SavedFrame {
public:
    SavedFrame() = default;
    static SavedFrame fromValue(const QVariant& value);
    // What to keep after the window was seen at `geometry`: on a platform without
    // positions the new size, with the position an earlier session saw (if any).
    static SavedFrame afterShown(const SavedFrame& previous, const QRect& geometry, bool positionsReported);

    bool hasPosition() const { return m_position.has_value(); }
    QSize size() const { return m_size; }
    QRect frame() const { return QRect(m_position.value_or(QPoint()), m_size); }
    QVariant toValue() const;

private:
    std::optional<QPoint> m_position;
    QSize m_size;
};

} // namespace zenk

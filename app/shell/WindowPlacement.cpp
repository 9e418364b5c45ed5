/*
 * Keeps a window's frame as one preferences value whose type carries meaning: a QRect when a
 * position is known, a QSize when only the size is.
 */
#include "shell/WindowPlacement.h"

namespace zenk {

bool platformReportsWindowPositions(const QString& platformName)
{
    // "wayland", "wayland-egl", "wayland-brcm": the compositor owns placement.
    return !platformName.startsWith(QLatin1String("wayland"));
}

bool windowsCanStayOnTop(const QString& platformName)
{
    return !platformName.startsWith(QLatin1String("wayland"));
}

SavedFrame SavedFrame::fromValue(const QVariant& value)
{
    SavedFrame frame;
    // A rectangle of zero width or height is not valid; like a value of another type, it leaves
    // the frame empty.
    if (value.typeId() == QMetaType::QRect) {
        const QRect rect = value.toRect();
        if (rect.isValid()) {
            frame.m_position = rect.topLeft();
            frame.m_size = rect.size();
        }
    } else if (value.typeId() == QMetaType::QSize) {
        if (const QSize size = value.toSize(); size.isValid() && !size.isEmpty())
            frame.m_size = size;
    }
    return frame;
}

SavedFrame SavedFrame::afterShown(const SavedFrame& previous, const QRect& geometry, bool positionsReported)
{
    SavedFrame next;
    next.m_size = geometry.size();
    // Seen at 40,60 under X11, then at 800 by 600 under Wayland, a window keeps 40,60 with the new
    // size.
    if (positionsReported)
        next.m_position = geometry.topLeft();
    else
        next.m_position = previous.m_position;
    return next;
}

QVariant SavedFrame::toValue() const
{
    if (m_position)
        return QRect(*m_position, m_size);
    return m_size;
}

} // namespace zenk

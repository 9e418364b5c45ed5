/*
 * Keeps the application's palette in step with the shared Appearance. The constructor first
 * reports whether the desktop's own palette is dark, then subscribes to changes and applies the
 * current state. Each change builds a complete palette from fixed colours, so nothing carries over
 * from the one before.
 */
#include "AppearancePalette.h"

#include "desktop/Appearance.h"

#include <QGuiApplication>

namespace zenk {

AppearancePalette::AppearancePalette(QObject* parent) : QObject(parent)
{
    // What the desktop's own palette says counts when it states no scheme.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // This must be read before the first apply(), which replaces the desktop's palette with ours.
    // Lightness runs from 0 to 255: a window colour of 0x1e in all three channels gives 30 and
    // counts as dark, 0xf5 gives 245 and counts as light.
    Appearance::shared().setDesktopPaletteIsDark(window.lightness() < 128);
    connect(&Appearance::shared(), &Appearance::changed, this, &AppearancePalette::apply);
    // The signal reports later changes only, so the present state is applied by hand.
    apply();
}

QPalette AppearancePalette::palette(bool dark)
{
    QPalette p;
    if (dark) {
        p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
        p.setColor(QPalette::Base, QColor(0x26, 0x26, 0x26));
        p.setColor(QPalette::AlternateBase, QColor(0x2e, 0x2e, 0x2e));
        p.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
        p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
        p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
        p.setColor(QPalette::Highlight, QColor(0x4c, 0x8d, 0xff));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
        p.setColor(QPalette::ToolTipText, QColor(0xe8, 0xe8, 0xe8));
        p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
        // The calls above set a role for the active, inactive and disabled groups alike. The
        // disabled shades must follow them, or they would be overwritten.
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    } else {
        p.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf5));
        p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf0, 0xf0));
        p.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
        p.setColor(QPalette::Button, QColor(0xfa, 0xfa, 0xfa));
        p.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
        p.setColor(QPalette::Highlight, QColor(0x0a, 0x64, 0xd8));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
        p.setColor(QPalette::ToolTipText, Qt::black);
        p.setColor(QPalette::PlaceholderText, QColor(0x6e, 0x6e, 0x73));
        p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xa0, 0xa0, 0xa0));
        p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xa0, 0xa0, 0xa0));
        p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xa0, 0xa0, 0xa0));
    }
    return p;
}

void AppearancePalette::apply()
{
    // The scheme is asked for afresh each time, so no copy of it is kept here that could go stale.
    QGuiApplication::setPalette(palette(Appearance::shared().dark()));
}

} // namespace zenk

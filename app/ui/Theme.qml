pragma Singleton
import QtQuick
import Zenk.Desktop
import Zenk.Ui

// The sizes, fonts and colours of every window, light and dark. Views read them and
// repeat no number of their own; later windows add their values here.
QtObject {
    readonly property bool dark: Appearance.dark

    readonly property color windowBackground: dark ? "#1e1e1e" : "#f5f5f5"
    readonly property color contentBackground: dark ? "#262626" : "#ffffff"
    readonly property color text: dark ? "#e8e8e8" : "#1d1d1f"
    readonly property color secondaryText: dark ? "#a0a0a0" : "#6e6e73"
    readonly property color separator: dark ? "#3a3a3a" : "#d8d8d8"
    readonly property color accent: dark ? "#4c8dff" : "#0a64d8"
    readonly property color alertRed: dark ? "#ff453a" : "#ff3b30"
    // Fills of cards and text areas, and the primary colour's tints (hover, press).
    readonly property color controlBackground: dark ? "#2c2c2e" : "#ffffff"
    readonly property color textBackground: dark ? "#1e1e1e" : "#ffffff"
    readonly property color primary: text
    readonly property color segmentTint: dark ? "#ffffff" : "#000000"
    // Texts of destructive actions and error lines.
    readonly property color destructive: alertRed
    // Icons: symbolic drawings tinted with these.
    readonly property color iconColor: text
    readonly property color secondaryIconColor: secondaryText
    // The star of a favourite.
    readonly property color favorite: UiHelpers.paletteColor("yellow", dark)
    // The primary colour's tint behind a tile or row: at rest, under the pointer, pressed.
    readonly property real restTint: 0.05
    readonly property real hoverTint: 0.08
    readonly property real pressedTint: 0.12
    // The ring around the control that has the keyboard focus.
    readonly property color focusRing: accent
    readonly property int focusRingWidth: 2

    readonly property int spacing: 8
    readonly property int padding: 16
    readonly property int cornerRadius: 6
    readonly property int toolbarHeight: 38

    // The toolbar: icon-only buttons of one size, their symbols, the search field.
    readonly property int toolbarSpacing: 4
    readonly property int toolbarButtonSize: 30
    readonly property int toolbarIconSize: 16
    readonly property int toolbarSearchWidth: 220
    readonly property int iconSize: 16

    // Inspector blocks: the card (section), its headings and rows, the action button and
    // the quick-action tiles.
    readonly property int sectionPadding: 12
    readonly property int sectionSpacing: 10
    readonly property int sectionCornerRadius: 8
    readonly property int sectionGap: 14
    readonly property int rowSpacing: 12
    readonly property int rowTitleWidth: 118
    readonly property int describedRowSpacing: 4
    readonly property int disclosureSpacing: 6
    readonly property int actionButtonSpacing: 7
    readonly property int actionButtonMinHeight: 30
    readonly property int tileSpacing: 6
    readonly property int tileCornerRadius: 7
    readonly property int tileSymbolSize: 15
    readonly property int tileSymbolBox: 18
    readonly property int tilePadding: 7
    // Segmented pickers.
    readonly property int segmentSpacing: 5
    readonly property int segmentCornerRadius: 6
    // Site cards (grid) and rows (list), sheets.
    readonly property int cardCornerRadius: 8
    readonly property int rowCornerRadius: 6
    readonly property int sheetPadding: 20

    // The desktop's fonts; sizes are the text styles of the layouts, in pixels.
    readonly property string fontFamily: DesktopFonts.generalFamily
    readonly property string monospaceFamily: DesktopFonts.fixedFamily
    readonly property int titleFontSize: 17
    readonly property int headlineFontSize: 15
    readonly property int bodyFontSize: 13
    readonly property int calloutFontSize: 12
    readonly property int captionFontSize: 11
    readonly property int caption2FontSize: 10
}

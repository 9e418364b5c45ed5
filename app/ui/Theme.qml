pragma Singleton
import QtQuick
import Zenk.Desktop

// The sizes and colours of every window, light and dark. Later windows add their own
// values here; views read them and compute nothing.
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

    readonly property int spacing: 8
    readonly property int padding: 16
    readonly property int cornerRadius: 6
    readonly property int toolbarHeight: 38

    readonly property int titleFontSize: 17
    readonly property int bodyFontSize: 13
    readonly property int captionFontSize: 11
    readonly property int caption2FontSize: 10
    readonly property int calloutFontSize: 12
    readonly property string monospaceFamily: "monospace"
}

pragma Singleton
import QtQuick

// The palette and type sizes of the first-run and what's-new windows (light only: the
// windows draw their own white background).
QtObject {
    readonly property color accentRed: Qt.rgba(0.976, 0.2, 0.169, 1)
    readonly property color secondaryGrey: Qt.rgba(86 / 255, 84 / 255, 84 / 255, 1)
    readonly property color text: "black"
    // The system fixed font.
    readonly property string codeFont: Theme.monospaceFamily
}

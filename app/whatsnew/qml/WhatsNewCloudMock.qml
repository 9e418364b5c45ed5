import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The deploy picture: a turning spinner with "Shipping to Torvane Cloud…" and a log in
// box characters whose last line ends in a blinking block cursor (both from the clock).
Item {
    id: mock
    readonly property var frame: WhatsNewMocks.cloud(WhatsNewClock.now)
    enabled: false

    component LogLine: Row {
        id: logLine
        required property string glyph
        property bool highlighted: false
        property string line: ""
        spacing: 8
        Label {
            text: logLine.glyph
            color: Qt.rgba(0, 0, 0, logLine.highlighted ? 0.7 : 0.25)
            font.pixelSize: 10
            font.family: OnboardingTheme.codeFont
        }
        Label {
            visible: logLine.line !== ""
            text: logLine.line
            color: Qt.rgba(0, 0, 0, logLine.highlighted ? 0.7 : 0.4)
            font.pixelSize: 10
            font.family: OnboardingTheme.codeFont
        }
    }

    Rectangle {
        x: 20
        y: 20
        width: mock.width - 20 + 16
        height: mock.height - 20 + 16
        radius: 12
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.06)
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.margins: 11
                Layout.leftMargin: 14
                spacing: 9
                Label {
                    objectName: "cloudSpinner"
                    text: "✳"
                    rotation: mock.frame.spinnerAngle
                    color: Qt.rgba(0, 0, 0, 0.4)
                    font.pixelSize: 13
                }
                Label { text: "Shipping to Torvane Cloud…"; color: Qt.rgba(0, 0, 0, 0.75); font.pixelSize: 12; font.weight: Font.Medium }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.05) }
            Column {
                Layout.leftMargin: 14
                Layout.topMargin: 10
                spacing: 3
                LogLine { glyph: "┌" }
                LogLine { glyph: "●"; highlighted: true; line: "Shipping Application to Torvane Cloud" }
                LogLine { glyph: "│" }
                LogLine { glyph: "│"; line: "✓ Assets compiled" }
                LogLine { glyph: "│"; line: "✓ Environment synced" }
                Row {
                    spacing: 8
                    Label { text: "│"; color: Qt.rgba(0, 0, 0, 0.25); font.pixelSize: 10; font.family: OnboardingTheme.codeFont }
                    Label {
                        objectName: "cloudCursor"
                        text: "▌"
                        opacity: mock.frame.cursor ? 1 : 0
                        color: Qt.rgba(0, 0, 0, 0.5)
                        font.pixelSize: 10
                        font.family: OnboardingTheme.codeFont
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}

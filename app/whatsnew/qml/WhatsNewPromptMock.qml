import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The prompt composer picture: a heading, the line where example requests are typed and
// erased (from the clock), and the toolbar of chips with the Build button. It runs 24
// points past the card's right and bottom edges, so it looks cut off there.
Item {
    id: mock
    readonly property var line: WhatsNewMocks.prompt(WhatsNewClock.now)
    enabled: false

    component Chip: Label {
        required property string glyph
        required property string label
        property bool chevron: false
        text: glyph + "  " + label + (chevron ? "  ⌄" : "")
        color: Qt.rgba(0, 0, 0, 0.65)
        font.pixelSize: 11
        font.weight: Font.Medium
    }

    Rectangle {
        x: 20
        y: 20
        width: mock.width - 20 + 24
        height: mock.height - 20 + 24
        radius: 12
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.06)
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            ColumnLayout {
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.topMargin: 16
                spacing: 5
                Label { text: "Let's build something amazing"; color: "black"; font.pixelSize: 17; font.weight: Font.DemiBold }
                Label {
                    Layout.fillWidth: true
                    text: "Describe your app idea and let an AI agent scaffold it from your selected stack."
                    elide: Text.ElideRight
                    color: Qt.rgba(0, 0, 0, 0.45)
                    font.pixelSize: 11
                }
            }
            Row {
                Layout.leftMargin: 18
                Layout.topMargin: 16
                spacing: 2
                Label {
                    objectName: "promptLine"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Build an app that" + mock.line.ending
                    color: Qt.rgba(0, 0, 0, 0.75)
                    font.pixelSize: 15
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1.5
                    height: 16
                    radius: 0.75
                    color: Qt.rgba(0, 0, 0, 0.65)
                    opacity: mock.line.caret ? 1 : 0
                }
            }
            Item { Layout.fillHeight: true; Layout.minimumHeight: 16 }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.05) }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.topMargin: 10
                Layout.rightMargin: 38
                Layout.bottomMargin: 34
                spacing: 14
                Chip { glyph: "▣"; label: "No Starter Kit"; chevron: true }
                Chip { glyph: "▤"; label: "Claude Code"; chevron: true }
                Chip { glyph: "☰"; label: "Advanced" }
                Chip { glyph: "▭"; label: "Link Existing App" }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Label {
                    text: "Build  ⌘↵"
                    color: "white"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 5
                    bottomPadding: 5
                    background: Rectangle { radius: 7; color: OnboardingTheme.accentRed }
                }
            }
        }
    }
}

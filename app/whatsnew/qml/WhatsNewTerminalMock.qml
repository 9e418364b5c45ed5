pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The parallel workspaces picture: a dark terminal that plays its scene once from
// `start` (taken when the card is made): the command typed, six set-up steps with a
// spinner then a check mark, and the green "ready" line.
Rectangle {
    id: mock
    property real start: 0
    readonly property var scene: WhatsNewMocks.terminal(WhatsNewClock.now - mock.start)
    readonly property color green: Qt.rgba(0.45, 0.82, 0.44, 1)
    color: Qt.rgba(0.11, 0.11, 0.13, 1)
    enabled: false
    Component.onCompleted: mock.start = WhatsNewClock.now

    component Mono: Label {
        font.pixelSize: 10
        font.family: OnboardingTheme.codeFont
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        MockTitleBar {
            Layout.fillWidth: true
            title: "my-site — zsh"
            tint: "white"
            color: Qt.rgba(0.16, 0.16, 0.18, 1)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            spacing: 4
            Row {
                Mono { text: "➜ "; color: mock.green }
                Mono { text: "my-site "; color: Qt.rgba(0.4, 0.85, 0.94, 1) }
                Mono { text: "git:("; color: Qt.rgba(0.42, 0.63, 0.98, 1) }
                Mono { text: "main"; color: Qt.rgba(0.95, 0.58, 0.35, 1) }
                Mono { text: ") "; color: Qt.rgba(0.42, 0.63, 0.98, 1) }
                Mono { text: "✗ "; color: Qt.rgba(0.98, 0.79, 0.35, 1) }
                Mono { objectName: "terminalCommand"; text: mock.scene.command; color: Qt.rgba(1, 1, 1, 0.88) }
                Mono { objectName: "terminalCaret"; text: "▊"; color: Qt.rgba(1, 1, 1, mock.scene.caret ? 0.7 : 0) }
            }
            Repeater {
                model: mock.scene.finished
                delegate: Row {
                    id: doneLine
                    required property string modelData
                    Mono { text: "✓ "; color: mock.green }
                    Mono { text: doneLine.modelData; color: Qt.rgba(1, 1, 1, 0.65) }
                }
            }
            Mono {
                objectName: "terminalRunning"
                visible: mock.scene.running !== ""
                text: mock.scene.running
                color: Qt.rgba(1, 1, 1, 0.55)
            }
            Mono {
                objectName: "terminalFinal"
                Layout.fillWidth: true
                visible: mock.scene.finalLine !== ""
                text: mock.scene.finalLine
                color: mock.green
            }
        }
        Item { Layout.fillHeight: true }
    }
}

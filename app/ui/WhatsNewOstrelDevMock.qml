import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// A dark panel imitating the framework's dev command: its title bar with "Stop", one
// row per process (the Vite row changing with the clock) and, optionally, the "Open in
// Zenk Studio" button.
Rectangle {
    id: panel
    property bool showsStudioButton: true
    property real saturation: 1
    readonly property color barColor: Qt.rgba(0.16, 0.16, 0.18, 1)
    readonly property color processGreen: WhatsNewMocks.desaturated(Qt.rgba(0.3, 0.85, 0.5, 1), panel.saturation)
    color: Qt.rgba(0.11, 0.11, 0.13, 1)

    component ProcessRow: RowLayout {
        id: row
        required property string name
        required property string line
        required property color dotColor
        Layout.fillWidth: true
        spacing: 8
        Rectangle { width: 6; height: 6; radius: 3; color: row.dotColor }
        Label {
            Layout.preferredWidth: 52
            text: row.name
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 11
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: row.line
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Qt.rgba(1, 1, 1, 0.38)
            font.pixelSize: 10
            font.family: OnboardingTheme.codeFont
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 18
            color: panel.barColor
            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Label {
                    text: "php ostrel dev"
                    color: Qt.rgba(1, 1, 1, 0.78)
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    font.family: OnboardingTheme.codeFont
                }
                Item { Layout.fillWidth: true }
                Label {
                    text: "Stop"
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 3
                    bottomPadding: 3
                    background: Rectangle {
                        color: "transparent"
                        radius: 5
                        border.color: Qt.rgba(1, 1, 1, 0.18)
                        border.width: 1
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.06) }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 9
            ProcessRow { name: "Vortel"; line: "INFO Starting server on 0.0.0.0:8080"; dotColor: panel.processGreen }
            ProcessRow { name: "Queue"; line: "INFO Processing jobs from the [default] queue"; dotColor: panel.processGreen }
            ProcessRow { name: "Logs"; line: "POST: /_zarnix/browser-logs • Authenticated"; dotColor: panel.processGreen }
            ProcessRow {
                objectName: "viteRow"
                name: "Vite"
                dotColor: panel.processGreen
                line: WhatsNewMocks.viteLine(WhatsNewClock.now)
            }
        }
        Item { Layout.fillHeight: true }
        Label {
            visible: panel.showsStudioButton
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.bottomMargin: 10
            horizontalAlignment: Text.AlignHCenter
            text: "Open in Zenk Studio"
            color: Qt.rgba(1, 1, 1, 0.88)
            font.pixelSize: 11
            font.weight: Font.DemiBold
            topPadding: 8
            bottomPadding: 8
            background: Rectangle { radius: 8; color: panel.barColor }
        }
    }
}

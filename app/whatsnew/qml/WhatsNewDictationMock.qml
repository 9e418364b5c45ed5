pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The dictation picture: the red microphone button beside a live level meter whose 14
// bars move with the clock.
Item {
    id: mock
    readonly property var bars: WhatsNewMocks.dictationBars(WhatsNewClock.now)
    enabled: false

    Rectangle {
        anchors.centerIn: parent
        width: pill.implicitWidth + 44
        height: pill.implicitHeight + 36
        radius: 12
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.06)
        Row {
            id: pill
            anchors.centerIn: parent
            spacing: 14
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 30
                height: 30
                radius: 15
                color: OnboardingTheme.accentRed
                Label { anchors.centerIn: parent; text: "●"; color: "white"; font.pixelSize: 13 }
            }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                height: 28
                spacing: 3
                Repeater {
                    model: 14
                    delegate: Rectangle {
                        id: bar
                        required property int index
                        objectName: "levelBar"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 2.5
                        height: mock.bars[bar.index]
                        radius: 1.25
                        color: Qt.rgba(0, 0, 0, 0.35)
                    }
                }
            }
        }
    }
}

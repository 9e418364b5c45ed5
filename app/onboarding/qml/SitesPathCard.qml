import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// One choice of the sites folder step: a selection mark, its texts, and the whole card as
// the place to tap.
Rectangle {
    id: card
    required property bool selected
    required property string title
    default property alias details: texts.data
    signal tapped()
    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: card.selected ? Qt.rgba(0.5, 0.5, 0.5, 0.1) : "transparent"
    border.width: 1
    border.color: card.selected ? Qt.rgba(0.976, 0.2, 0.169, 0.3) : Qt.rgba(0.5, 0.5, 0.5, 0.3)

    TapHandler {
        onTapped: card.tapped()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 15
        Label {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 28
            horizontalAlignment: Text.AlignHCenter
            text: card.selected ? "●" : "○"
            color: card.selected ? OnboardingTheme.accentRed : "gray"
            font.pixelSize: 24
        }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5
            Label {
                text: card.title
                color: OnboardingTheme.text
                font.pixelSize: 18
                font.weight: Font.Medium
            }
        }
    }
}

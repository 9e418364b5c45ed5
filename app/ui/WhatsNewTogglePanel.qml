import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// A titled switch on a faint rounded panel. The switch has no visible label: assistive
// technologies read the title. Flipping it reports the new value at once.
Rectangle {
    id: panel
    required property string title
    required property string subtitle
    required property bool isOn
    // The switch's object name, for tests that click it.
    property string switchName: "toggleSwitch"
    signal toggled(bool on)
    implicitHeight: content.implicitHeight + 32
    radius: 12
    color: Qt.rgba(0, 0, 0, 0.04)
    border.color: Qt.rgba(0, 0, 0, 0.08)
    border.width: 1

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                objectName: "toggleTitle"
                Layout.fillWidth: true
                text: panel.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: OnboardingTheme.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                text: panel.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: OnboardingTheme.secondaryGrey
                font.pixelSize: 12
                font.weight: Font.Light
            }
        }
        Item { Layout.minimumWidth: 12 - content.spacing; Layout.preferredWidth: 0 }
        Switch {
            objectName: panel.switchName
            Accessible.name: panel.title
            checked: panel.isOn
            onToggled: panel.toggled(checked)
        }
    }
}

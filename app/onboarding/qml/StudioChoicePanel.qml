import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Studio switch panel: "Enable Zenk Studio" with its recommendation and the switch.
Rectangle {
    id: panel
    required property bool keepStudio
    signal toggled(bool on)
    implicitHeight: content.implicitHeight + 28
    radius: 14
    color: Qt.rgba(0, 0, 0, 0.04)
    border.color: Qt.rgba(0, 0, 0, 0.08)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                text: "Enable Zenk Studio"
                color: OnboardingTheme.text
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                text: "Recommended – even if you are already using coding agents."
                wrapMode: Text.WordWrap
                color: OnboardingTheme.secondaryGrey
                font.pixelSize: 12
            }
        }
        Switch {
            objectName: "studioSwitch"
            Accessible.name: "Enable Zenk Studio"
            checked: panel.keepStudio
            onToggled: panel.toggled(checked)
        }
    }
}

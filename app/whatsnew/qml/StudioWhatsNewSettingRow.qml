import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// One row of the Studio settings card: title and wrapping subtitle, and a switch with
// no visible label whose accessible name is the title.
RowLayout {
    id: row
    required property string title
    required property string subtitle
    required property bool isOn
    property string switchName: ""
    signal toggled(bool on)
    spacing: 16

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 16
        Layout.bottomMargin: 16
        spacing: 4
        Label {
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            color: "black"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: row.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 12
            font.weight: Font.Light
        }
    }
    Switch {
        objectName: row.switchName
        Layout.leftMargin: 12
        Accessible.name: row.title
        checked: row.isOn
        onToggled: row.toggled(checked)
    }
}

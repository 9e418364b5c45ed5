import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// One row of the permission step: icon, title and subtitle, and an accessory on the right.
Item {
    id: row
    required property string symbol
    required property color iconColor
    required property string title
    required property string subtitle
    default property alias accessory: accessoryHolder.data
    implicitHeight: 118

    RowLayout {
        anchors.fill: parent
        spacing: 22
        PermissionIcon {
            symbol: row.symbol
            color: row.iconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                text: row.title
                color: OnboardingTheme.text
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                text: row.subtitle
                wrapMode: Text.WordWrap
                color: OnboardingTheme.secondaryGrey
                font.pixelSize: 14
                font.weight: Font.Light
            }
        }
        Item {
            id: accessoryHolder
            Layout.leftMargin: 28
            implicitWidth: 180
            implicitHeight: 44
        }
    }
}

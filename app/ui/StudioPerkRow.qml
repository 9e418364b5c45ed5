import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// One of Studio's advantages: a small red symbol tile, a title and a wrapping line.
RowLayout {
    id: row
    required property string symbol
    required property string title
    required property string subtitle
    spacing: 12

    Rectangle {
        Layout.alignment: Qt.AlignTop
        width: 26
        height: 26
        radius: 7
        color: Qt.rgba(0.976, 0.2, 0.169, 0.12)
        Label {
            anchors.centerIn: parent
            text: row.symbol
            color: OnboardingTheme.accentRed
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            text: row.title
            color: OnboardingTheme.text
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: row.subtitle
            wrapMode: Text.WordWrap
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 12
            font.weight: Font.Light
        }
    }
}

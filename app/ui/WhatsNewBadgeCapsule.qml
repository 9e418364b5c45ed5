import QtQuick
import Zenk.Ui
import QtQuick.Controls

// The red capsule that opens a what's-new step: 15-point semibold accent red text on a
// capsule of accent red at 0.12.
Label {
    id: capsule
    required property string badge
    text: capsule.badge
    textFormat: Text.PlainText
    color: OnboardingTheme.accentRed
    font.pixelSize: 15
    font.weight: Font.DemiBold
    topPadding: 7
    bottomPadding: 7
    leftPadding: 14
    rightPadding: 14
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(0.976, 0.2, 0.169, 0.12)
    }
}

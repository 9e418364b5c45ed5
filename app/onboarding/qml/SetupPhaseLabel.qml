import QtQuick
import Zenk.Ui
import QtQuick.Controls

// A spinner with a line under it.
Column {
    id: phase
    required property string label
    spacing: 10
    ActivityIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        active: true
    }
    Label {
        objectName: "setupPhaseLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        text: phase.label
        color: OnboardingTheme.text
    }
}

import QtQuick
import Zenk.Ui
import QtQuick.Controls

// A spinner with a line under it.
Column {
    id: phase
    required property string label
    spacing: 10
    BusyIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        running: phase.visible
    }
    Label {
        objectName: "setupPhaseLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        text: phase.label
        color: OnboardingTheme.text
    }
}

import QtQuick
import Zenk.Ui
import QtQuick.Controls
import Zenk.Onboarding

// A determinate ring with what is downloading and a hint under it.
Column {
    id: view
    required property double value
    required property string label
    required property string hint
    spacing: 12

    ProgressRing {
        objectName: "downloadRing"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 44
        height: 44
        value: view.value
        color: OnboardingTheme.accentRed
    }
    Label {
        objectName: "downloadLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.label
        color: OnboardingTheme.text
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: view.hint
        color: OnboardingTheme.secondaryGrey
        font.pixelSize: 14
        font.weight: Font.Light
    }
}

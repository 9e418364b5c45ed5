import QtQuick
import Zenk.Ui

// The step dots: one capsule per step, the current one wide and red with a glow, those
// before it red, those after it faint. `dots` comes from the flow ({current, reached,
// width} per step).
Row {
    id: row
    required property var dots
    required property string description
    spacing: 8
    Accessible.name: "Onboarding progress"
    Accessible.description: row.description

    Repeater {
        model: row.dots
        delegate: Rectangle {
            required property var modelData
            objectName: "progressDot"
            width: modelData.width
            height: 5
            radius: 2.5
            color: modelData.reached ? OnboardingTheme.accentRed : Qt.rgba(0, 0, 0, 0.16)
            Behavior on width { NumberAnimation { duration: 280; easing.type: Easing.InOutQuad } }
            Behavior on color { ColorAnimation { duration: 280; easing.type: Easing.InOutQuad } }
        }
    }
}

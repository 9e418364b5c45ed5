import QtQuick
import Zenk.Ui
import QtQuick.Layouts

// The Studio switch panel of the onboarding and what's-new Studio steps.
ColumnLayout {
    id: panel
    required property bool keepStudio
    signal toggled(bool on)
    spacing: 10

    WhatsNewTogglePanel {
        objectName: "studioChoice"
        Layout.fillWidth: true
        title: "Enable Zenk Studio"
        subtitle: "Recommended – even if you are already using coding agents."
        isOn: panel.keepStudio
        switchName: "studioSwitch"
        onToggled: (on) => panel.toggled(on)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard

// The installer's options: where the project goes, the starter kit's options (or a
// custom kit's package), git and the database. Every control writes the wizard.
ColumnLayout {
    id: form
    property WizardViewModel wizard: null
    property var folders: []
    readonly property bool custom: form.wizard !== null && form.wizard.selectedStarterKit === "custom"
    readonly property string kit: form.wizard ? form.wizard.selectedStarterKit : "none"

    width: 380
    spacing: 10

    Component.onCompleted: form.folders = form.wizard ? form.wizard.parkedProjectFolders() : []

    Label {
        visible: form.folders.length > 0
        text: "Location"
        font.bold: true
    }
    RowLayout {
        visible: form.folders.length > 0
        Label { text: "Install in" }
        ComboBox {
            objectName: "installIn"
            Layout.fillWidth: true
            model: form.folders
            currentIndex: form.wizard ? form.folders.indexOf(form.wizard.workingDirectory) : -1
            onActivated: (index) => form.wizard.workingDirectory = form.folders[index]
        }
    }

    Label { text: "Starter Kit"; font.bold: true }
    ColumnLayout {
        visible: form.custom
        Layout.fillWidth: true
        TextField {
            objectName: "customPackage"
            Layout.fillWidth: true
            placeholderText: "vendor/package-name"
            text: form.wizard ? form.wizard.customStarterKit : ""
            onTextEdited: form.wizard.customStarterKit = text
            onAccepted: form.wizard.optionsPresented = false
        }
        Label {
            objectName: "customPackageError"
            visible: text !== ""
            text: form.wizard ? form.wizard.customStarterKitError : ""
            color: Theme.alertRed
            font.pixelSize: Theme.captionFontSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    GridLayout {
        visible: !form.custom
        columns: 2
        Layout.fillWidth: true
        Label { text: "Authentication"; visible: form.kit !== "none" }
        ComboBox {
            visible: form.kit !== "none"
            textRole: "text"
            valueRole: "value"
            model: [{"text": "Torvane's built-in", "value": "torvane"}, {"text": "WorkOS", "value": "workos"},
                    {"text": "None", "value": "none"}]
            currentIndex: form.wizard ? indexOfValue(form.wizard.authProvider) : 0
            onActivated: form.wizard.authProvider = currentValue
        }
        Label {
            text: "Single-file components"
            visible: form.kit === "livewire" && form.wizard !== null && form.wizard.authProvider === "torvane"
        }
        Switch {
            visible: form.kit === "livewire" && form.wizard !== null && form.wizard.authProvider === "torvane"
            checked: form.wizard ? form.wizard.useVolt : true
            onToggled: form.wizard.useVolt = checked
        }
        Label { text: "Team support"; visible: form.wizard !== null && form.wizard.supportsTeams }
        Switch {
            visible: form.wizard !== null && form.wizard.supportsTeams
            checked: form.wizard ? form.wizard.teams : false
            onToggled: form.wizard.teams = checked
        }
        Label { text: "Testing" }
        ComboBox {
            textRole: "text"
            valueRole: "value"
            model: [{"text": "Pest", "value": "pest"}, {"text": "PHPUnit", "value": "phpunit"}]
            currentIndex: form.wizard ? indexOfValue(form.wizard.testingFramework) : 0
            onActivated: form.wizard.testingFramework = currentValue
        }
        Label { text: "Torvane Zarnix" }
        Switch {
            checked: form.wizard ? form.wizard.zarnix : true
            onToggled: form.wizard.zarnix = checked
        }
    }

    Label { text: "Project"; font.bold: true }
    RowLayout {
        Label { text: "Initialize Git repository" }
        Item { Layout.fillWidth: true }
        Switch {
            objectName: "gitSwitch"
            checked: form.wizard ? form.wizard.git : false
            onToggled: form.wizard.git = checked
        }
    }
    DatabasePickerRow {
        Layout.fillWidth: true
        wizard: form.wizard
    }
}

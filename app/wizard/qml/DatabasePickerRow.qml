import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard
// Qt 6.4's linter cannot see that components and delegates live in this file's scope.
// qmllint disable unqualified

// The "Database" row: the engine or stored service, or the install of one, with the
// install's progress and its error.
ColumnLayout {
    id: row
    property WizardViewModel wizard: null
    spacing: 4

    DatabasePicker {
        id: picker
    }
    onWizardChanged: picker.setWizard(row.wizard)
    Component.onCompleted: {
        picker.setWizard(row.wizard)
        picker.appear()
    }

    RowLayout {
        Label { text: "Database" }
        Item { Layout.fillWidth: true }
        Button {
            id: menuButton
            objectName: "databaseMenu"
            visible: row.wizard !== null && !row.wizard.databaseInstalling
            text: {
                const entries = picker.entries
                for (let i = 0; i < entries.length; ++i)
                    if (entries[i].value === picker.currentValue)
                        return entries[i].text
                return row.wizard ? row.wizard.database : ""
            }
            onClicked: databaseMenu.open()
            Menu {
                id: databaseMenu
                Repeater {
                    model: picker.entries
                    delegate: MenuItem {
                        required property var modelData
                        text: modelData.kind === "divider" ? "" : modelData.text
                        enabled: modelData.kind === "option"
                        height: modelData.kind === "divider" ? 8 : implicitHeight
                        checkable: modelData.kind === "option"
                        checked: modelData.value === picker.currentValue
                        font.bold: modelData.kind === "header"
                        onTriggered: picker.choose(modelData.value)
                    }
                }
            }
        }
        RowLayout {
            visible: row.wizard !== null && row.wizard.databaseInstalling
            spacing: 10
            ProgressBar {
                Layout.preferredWidth: 90
                from: 0
                to: 1
                value: row.wizard ? row.wizard.databaseInstallProgress : 0
            }
            Label {
                text: "Installing…"
                font.pixelSize: Theme.captionFontSize
                color: Theme.secondaryText
            }
        }
    }
    Label {
        objectName: "databaseInstallError"
        visible: row.wizard !== null && row.wizard.databaseInstallError !== ""
        text: row.wizard ? row.wizard.databaseInstallError : ""
        font.pixelSize: Theme.captionFontSize
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}

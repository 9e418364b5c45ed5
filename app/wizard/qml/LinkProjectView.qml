import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard
// Qt 6.4's linter cannot see that components and delegates live in this file's scope.
// qmllint disable unqualified

// The link form: the folder of an existing project (picked in the folder dialog), its
// site name, the isolated PHP version and HTTPS.
ColumnLayout {
    id: view
    property WizardViewModel wizard: null
    readonly property WizardScreens screens: view.wizard ? view.wizard.screens : null
    // The installed PHP versions, newest first (the view's host fills it).
    property var phpVersions: []
    property bool selectedFolder: false
    // Off in tests: the dialog would wait for a person.
    property bool opensDialog: true

    spacing: 10

    // The dialog opens once the form is on screen, while no folder is chosen.
    Timer {
        interval: 0
        running: view.opensDialog && view.wizard !== null && view.wizard.linkedPath === ""
        onTriggered: {
            view.selectedFolder = false
            folderDialog.open()
        }
    }

    FolderDialog {
        id: folderDialog
        title: "Select the folder of your existing PHP project."
        acceptLabel: "Select Folder"
        onAccepted: {
            view.wizard.chooseLinkFolder(String(folderDialog.selectedFolder))
            view.selectedFolder = true
        }
        onRejected: view.wizard.linkProject = false
    }

    ActivityIndicator {
        Layout.alignment: Qt.AlignHCenter
        active: !view.selectedFolder && view.wizard !== null && view.wizard.linkedPath === ""
    }

    GridLayout {
        objectName: "linkForm"
        visible: view.wizard !== null && view.wizard.linkedPath !== ""
        columns: 2
        Layout.maximumWidth: 440
        Label { text: "Project Path:" }
        TextField {
            objectName: "linkPath"
            Layout.fillWidth: true
            readOnly: true
            enabled: false
            placeholderText: "-"
            text: view.wizard ? view.wizard.linkedPath : ""
        }
        Label { text: "Project Name:" }
        TextField {
            objectName: "linkName"
            Layout.fillWidth: true
            placeholderText: "What is the name of your project?"
            text: view.wizard ? view.wizard.name : ""
            onTextEdited: view.wizard.name = text
        }
        Item { width: 1; height: 1 }
        Label {
            objectName: "linkHint"
            visible: text !== ""
            text: view.screens ? view.screens.linkHint : ""
            font.pixelSize: Theme.captionFontSize
            color: Theme.secondaryText
        }
        Label { text: "PHP Version:" }
        ComboBox {
            objectName: "linkPhp"
            model: view.phpVersions
            currentIndex: view.wizard ? view.phpVersions.indexOf(view.wizard.linkedPHPVersion) : -1
            onActivated: (index) => view.wizard.linkedPHPVersion = view.phpVersions[index]
        }
        Label { text: "HTTPS:" }
        Switch {
            objectName: "linkSecure"
            checked: view.wizard ? view.wizard.linkedSecure : false
            onToggled: view.wizard.linkedSecure = checked
        }
    }
}

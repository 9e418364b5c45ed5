pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Cloud

// One question of the cloud tool: its texts, the control of its kind, Cancel and Confirm.
ColumnLayout {
    id: host
    required property CloudPromptHostModel model
    spacing: 10

    Label {
        objectName: "promptLabel"
        Layout.fillWidth: true
        visible: host.model.label.length > 0
        text: host.model.label
        font.bold: true
        wrapMode: Text.Wrap
        color: Theme.text
    }
    Label {
        objectName: "promptHint"
        Layout.fillWidth: true
        visible: host.model.hint.length > 0
        text: host.model.hint
        font.pixelSize: 11
        wrapMode: Text.Wrap
        color: Theme.secondaryText
    }
    TextField {
        objectName: "promptText"
        Layout.fillWidth: true
        visible: host.model.control === "text" || host.model.control === "password" || host.model.control === "suggest"
        echoMode: host.model.control === "password" ? TextInput.Password : TextInput.Normal
        placeholderText: host.model.placeholder
        text: host.model.textValue
        onTextEdited: host.model.textValue = text
        onAccepted: host.model.confirm()
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.minimumHeight: 80
        visible: host.model.control === "textarea"
        TextArea {
            objectName: "promptTextArea"
            placeholderText: host.model.placeholder
            text: host.model.textValue
            onTextChanged: if (text !== host.model.textValue) host.model.textValue = text
        }
    }
    RowLayout {
        visible: host.model.control === "confirm"
        Layout.maximumWidth: 220
        spacing: 0
        Button {
            objectName: "promptYes"
            Layout.fillWidth: true
            text: host.model.yesText
            checkable: true
            checked: host.model.boolValue
            onClicked: host.model.boolValue = true
        }
        Button {
            objectName: "promptNo"
            Layout.fillWidth: true
            text: host.model.noText
            checkable: true
            checked: !host.model.boolValue
            onClicked: host.model.boolValue = false
        }
    }
    ComboBox {
        objectName: "promptMenu"
        Layout.fillWidth: true
        visible: host.model.control === "menu"
        model: host.model.optionLabels
        currentIndex: host.model.selectedIndex
        onActivated: index => host.model.selectedIndex = index
    }
    ComboBox {
        objectName: "promptSuggestions"
        Layout.fillWidth: true
        visible: host.model.control === "suggest" && host.model.optionLabels.length > 0
        displayText: qsTr("Suggestions")
        model: host.model.optionLabels
        onActivated: index => host.model.chooseSuggestion(index)
    }
    ColumnLayout {
        visible: host.model.control === "checks"
        spacing: 6
        Repeater {
            model: host.model.optionLabels
            delegate: CheckBox {
                required property int index
                required property string modelData
                text: modelData
                checked: host.model.checkedFlags[index] ?? false
                onToggled: host.model.setChecked(index, checked)
            }
        }
    }
    Label {
        objectName: "promptError"
        Layout.fillWidth: true
        visible: host.model.error.length > 0
        text: host.model.error
        font.pixelSize: 11
        wrapMode: Text.Wrap
        color: Theme.alertRed
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Button {
            objectName: "promptCancel"
            text: qsTr("Cancel")
            onClicked: host.model.cancel()
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "promptConfirm"
            text: host.model.confirmText
            highlighted: true
            onClicked: host.model.confirm()
        }
    }
}

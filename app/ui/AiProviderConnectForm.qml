pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The form inside a provider's row of the "Connect AI Providers" screen: one block per
// way of connecting (an API key, or an OAuth sign-in with its questions), or the sign-in in
// progress (a code to paste back, or the code the browser shows while it completes). The
// model is the screen's providers model; the texts come from AiProvidersConnection.
ColumnLayout {
    id: connectForm
    required property var model
    required property var texts
    required property string providerId
    readonly property var form: connectForm.model.revision >= 0 && connectForm.visible
                                ? connectForm.model.form(connectForm.providerId) : ({})
    readonly property bool saving: connectForm.model.savingProvider === connectForm.providerId
    spacing: 10

    Repeater {
        model: connectForm.form.authorization === undefined ? connectForm.form.methods ?? [] : []
        delegate: ColumnLayout {
            id: method
            required property var modelData
            spacing: 8
            Repeater {
                model: method.modelData.type === "oauth" ? method.modelData.prompts : []
                delegate: ColumnLayout {
                    id: prompt
                    required property var modelData
                    spacing: 4
                    Label { text: prompt.modelData.message; color: Theme.secondaryText; font.pixelSize: 12 }
                    ComboBox {
                        visible: prompt.modelData.type === "select"
                        implicitWidth: 300
                        model: prompt.modelData.labels
                        currentIndex: Math.max(0, prompt.modelData.values.indexOf(prompt.modelData.value))
                        onActivated: index => connectForm.model.setOauthInput(connectForm.providerId, prompt.modelData.key,
                                                                              prompt.modelData.values[index])
                    }
                    TextField {
                        visible: prompt.modelData.type !== "select"
                        implicitWidth: 300
                        placeholderText: prompt.modelData.placeholder
                        text: prompt.modelData.value
                        onTextEdited: connectForm.model.setOauthInput(connectForm.providerId, prompt.modelData.key, text)
                    }
                }
            }
            Button {
                visible: method.modelData.type === "oauth"
                enabled: !connectForm.saving
                text: method.modelData.title
                onClicked: connectForm.model.startAuthorization(connectForm.providerId, method.modelData.index)
            }
            RowLayout {
                visible: method.modelData.type !== "oauth"
                spacing: 8
                TextField {
                    id: keyField
                    objectName: "apiKeyField"
                    placeholderText: connectForm.texts.apiKeyPlaceholder
                    echoMode: TextInput.Password
                    text: connectForm.form.apiKey ?? ""
                    onTextEdited: connectForm.model.setApiKey(connectForm.providerId, text)
                    onAccepted: saveKey.clicked()
                }
                Button {
                    id: saveKey
                    text: connectForm.texts.save
                    enabled: !connectForm.saving && keyField.text.length > 0
                    // The model keeps the key until the engine took it.
                    onClicked: connectForm.model.saveApiKey(connectForm.providerId)
                }
            }
        }
    }

    ColumnLayout {
        visible: connectForm.form.authorization !== undefined
        spacing: 8
        RowLayout {
            visible: connectForm.form.authorization === "auto" && (connectForm.form.confirmationCode ?? "").length > 0
            spacing: 6
            Label { text: connectForm.texts.confirmationCode; color: Theme.secondaryText; font.pixelSize: 12 }
            TextEdit {
                readOnly: true
                selectByMouse: true
                text: connectForm.form.confirmationCode ?? ""
                color: Theme.text
                font.family: Theme.monospaceFamily
                font.bold: true
                font.pixelSize: 13
            }
        }
        RowLayout {
            visible: connectForm.form.authorization === "auto"
            spacing: 8
            ActivityIndicator { active: true; implicitWidth: 16; implicitHeight: 16 }
            Label { text: connectForm.texts.waiting; color: Theme.secondaryText; font.pixelSize: 12 }
        }
        Label {
            visible: connectForm.form.authorization !== "auto" && (connectForm.form.instructions ?? "").length > 0
            text: connectForm.form.instructions ?? ""
            wrapMode: Text.WordWrap
            color: Theme.secondaryText
            font.pixelSize: 12
        }
        RowLayout {
            visible: connectForm.form.authorization !== "auto"
            spacing: 8
            TextField {
                placeholderText: connectForm.texts.codePlaceholder
                onTextEdited: connectForm.model.setOauthCode(connectForm.providerId, text)
                onAccepted: connectForm.model.completeAuthorization(connectForm.providerId)
            }
            Button {
                text: connectForm.texts.finish
                enabled: !connectForm.saving
                onClicked: connectForm.model.completeAuthorization(connectForm.providerId)
            }
        }
    }
}

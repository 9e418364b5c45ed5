pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The AI engine's providers: connected ones, the featured ones still available, and the
// others behind "Show all providers" with their search. It talks to the engine only while
// it is on screen.
ColumnLayout {
    id: section
    required property AiProvidersModel model
    spacing: 14

    Component.onCompleted: section.model.start()
    Component.onDestruction: section.model.stop()

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label { text: "AI Providers"; color: Theme.text }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Connect a provider to use Zenk's AI features. Each provider adds its models."
            color: Theme.secondaryText
        }
    }
    RowLayout {
        visible: section.model.state !== "ready"
        Layout.fillWidth: true
        ActivityIndicator {
            active: section.model.state === "connecting"
            implicitWidth: 16
            implicitHeight: 16
        }
        Label {
            objectName: "providersStatus"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: section.model.statusText
            color: Theme.secondaryText
        }
        Button {
            objectName: "providersRetry"
            visible: section.model.state === "unreachable"
            text: "Retry"
            onClicked: section.model.retry()
        }
        Button {
            objectName: "providersInstallEngine"
            visible: section.model.state === "engineMissing"
            enabled: !section.model.installingEngine
            text: section.model.installingEngine ? "Installing…" : "Install AI Engine"
            onClicked: section.model.installEngine()
        }
    }
    Label {
        objectName: "providersInstallError"
        visible: text.length > 0 && section.model.state === "engineMissing"
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: section.model.engineInstallError
        color: Theme.alertRed
        font.pixelSize: 12
    }
    ColumnLayout {
        visible: section.model.state === "ready"
        Layout.fillWidth: true
        spacing: 6
        Label {
            visible: section.model.connectedRows.length > 0
            text: "Connected"
            color: Theme.secondaryText
            font.pixelSize: 10
            font.weight: Font.DemiBold
        }
        Repeater {
            model: section.model.connectedRows
            delegate: RowLayout {
                id: connectedRow
                required property var modelData
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    Label { text: connectedRow.modelData.name; color: Theme.text; font.pixelSize: 13 }
                    Label { text: connectedRow.modelData.detail; color: Theme.secondaryText; font.pixelSize: 11 }
                    Label {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: connectedRow.modelData.note
                        wrapMode: Text.WordWrap
                        color: Theme.secondaryText
                        font.pixelSize: 11
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: connectedRow.modelData.models
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        wrapMode: Text.WordWrap
                        color: Theme.secondaryText
                        font.pixelSize: 11
                    }
                }
                Button {
                    visible: connectedRow.modelData.canDisconnect
                    text: "Disconnect"
                    onClicked: section.model.disconnectProvider(connectedRow.modelData.id)
                }
            }
        }
        Label { text: "Available"; color: Theme.secondaryText; font.pixelSize: 10; font.weight: Font.DemiBold }
        Repeater {
            model: section.model.availableRows
            delegate: ColumnLayout {
                id: availableRow
                required property var modelData
                readonly property bool expanded: section.model.expandedProvider === availableRow.modelData.id
                Layout.fillWidth: true
                RowLayout {
                    ColumnLayout {
                        Layout.fillWidth: true
                        Label { text: availableRow.modelData.name; color: Theme.text; font.pixelSize: 13 }
                        Label { text: availableRow.modelData.detail; color: Theme.secondaryText; font.pixelSize: 11 }
                    }
                    Button {
                        objectName: "connect_" + availableRow.modelData.id
                        text: availableRow.expanded ? "Cancel" : "Connect"
                        onClicked: section.model.toggleForm(availableRow.modelData.id)
                    }
                }
                ProviderConnectForm {
                    visible: availableRow.expanded
                    Layout.fillWidth: true
                    model: section.model
                    providerId: availableRow.modelData.id
                }
            }
        }
        Button {
            objectName: "showAllProviders"
            flat: true
            text: section.model.showMore ? "Hide other providers" : "Show all providers"
            onClicked: section.model.showMore = !section.model.showMore
        }
        TextField {
            visible: section.model.showMore
            Layout.fillWidth: true
            placeholderText: "Search providers"
            text: section.model.search
            onTextEdited: section.model.search = text
        }
        Repeater {
            model: section.model.showMore ? section.model.otherRows : []
            delegate: ColumnLayout {
                id: otherRow
                required property var modelData
                Layout.fillWidth: true
                Label { text: otherRow.modelData.name; color: Theme.text; font.pixelSize: 13 }
                Label { text: otherRow.modelData.detail; color: Theme.secondaryText; font.pixelSize: 11 }
            }
        }
        Label {
            objectName: "otherFootnote"
            visible: section.model.showMore && text.length > 0
            text: section.model.otherFootnote
            color: Theme.secondaryText
            font.pixelSize: 11
        }
    }
    Label {
        objectName: "providersError"
        visible: text.length > 0
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: section.model.errorMessage
        color: Theme.alertRed
        font.pixelSize: 12
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The Services settings pane: the empty page while nothing is stored, else the list of
// services beside the selected one's detail; the create and edit sheets on top.
Rectangle {
    id: pane
    objectName: "servicesPane"
    property ServicesPageModel page: ServicesUi.page
    color: Theme.windowBackground

    Component.onCompleted: pane.page.shown()

    RowLayout {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 15
        anchors.rightMargin: 20
        anchors.topMargin: 10
        spacing: 12
        // Back and forward through the settings window's history.
        Rectangle {
            implicitWidth: historyButtons.implicitWidth + 8
            implicitHeight: 34
            radius: height / 2
            color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
            border.width: 1
            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
            RowLayout {
                id: historyButtons
                anchors.centerIn: parent
                spacing: 0
                ToolButton {
                    objectName: "servicesHistoryBack"
                    implicitWidth: 32
                    implicitHeight: 26
                    enabled: pane.page.canGoBack
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Back")
                    onClicked: pane.page.goBack()
                    contentItem: SymbolImage {
                        name: "chevron.left"
                        size: 17
                        color: Theme.text
                        opacity: pane.page.canGoBack ? 0.7 : 0.35
                    }
                }
                Rectangle { implicitWidth: 1; implicitHeight: 18; color: Theme.text; opacity: 0.08 }
                ToolButton {
                    objectName: "servicesHistoryForward"
                    implicitWidth: 32
                    implicitHeight: 26
                    enabled: pane.page.canGoForward
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Forward")
                    onClicked: pane.page.goForward()
                    contentItem: SymbolImage {
                        name: "chevron.right"
                        size: 17
                        color: Theme.text
                        opacity: pane.page.canGoForward ? 0.7 : 0.35
                    }
                }
            }
        }
        Label {
            objectName: "servicesTitle"
            text: qsTr("Services")
            color: Theme.text
            font.pixelSize: Theme.titleFontSize
            font.weight: Font.Medium
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "addServiceButton"
            text: qsTr("Add Service")
            icon.name: Symbols.iconName("plus")
            icon.color: palette.buttonText
            highlighted: true
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Add Service")
            onClicked: pane.page.showingSheet = !pane.page.showingSheet
        }
    }

    ServicesEmptyPage {
        objectName: "servicesEmptyPage"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: pane.page.isEmpty
        onAddService: pane.page.showingSheet = true
    }

    KeyboardHandlingView {
        objectName: "servicesList"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.padding
        visible: !pane.page.isEmpty
        onKeyDown: (key, text, modifiers) => pane.page.keyDown(key, modifiers)

        // The list gives way first; the detail keeps the width its rows need. Narrower than
        // both together (the window's smaller sizes), the two scroll sideways instead of
        // running past the window's edge.
        Flickable {
            id: columns
            objectName: "servicesColumns"
            anchors.fill: parent
            clip: true
            // The list's and the detail's smallest widths and the gap between them.
            contentWidth: Math.max(width, 160 + 16 + 340)
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: ScrollBar { policy: columns.contentWidth > columns.width ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            RowLayout {
                width: columns.contentWidth
                height: columns.height
                spacing: 16
                ServicesListPanel {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 160
                    Layout.preferredWidth: 355
                    Layout.maximumWidth: 355
                    Layout.fillHeight: true
                    page: pane.page
                }
                ServiceDetailPanel {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 340
                    Layout.preferredWidth: 340
                    Layout.fillHeight: true
                    page: pane.page
                }
            }
        }
    }

    ServiceSheet {
        sheet: pane.page.sheet
        visible: pane.page.showingSheet
        onClosed: pane.page.showingSheet = false
    }

    ServiceEditSheet {
        sheet: pane.page.editSheet
        visible: pane.page.showingEditSheet
        onClosed: pane.page.showingEditSheet = false
    }

    Dialog {
        id: alert
        objectName: "servicesAlert"
        anchors.centerIn: parent
        modal: true
        standardButtons: Dialog.Ok
        title: pane.page.alertTitle
        visible: pane.page.alertShown
        onClosed: pane.page.dismissAlert()
        Label {
            objectName: "servicesAlertText"
            text: pane.page.alertInformative
            wrapMode: Text.WordWrap
        }
    }

    Dialog {
        id: confirmDelete
        objectName: "servicesDeleteQuestion"
        anchors.centerIn: parent
        modal: true
        title: pane.page.deleteTitle
        visible: pane.page.deleteQuestionShown
        onClosed: pane.page.dismissDeleteQuestion()
        standardButtons: Dialog.Ok | Dialog.Cancel
        Component.onCompleted: confirmDelete.standardButton(Dialog.Ok).text = qsTr("Delete")
        Label {
            text: pane.page.deleteInformative
            wrapMode: Text.WordWrap
        }
        onAccepted: pane.page.confirmDelete(pane.page.deleteServiceId)
    }
}

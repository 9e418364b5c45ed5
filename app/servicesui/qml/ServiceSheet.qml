pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The create sheet: pick a category, a service and a version, name it, give it a port;
// "Add Service" installs it while the sheet shows the progress.
Dialog {
    id: sheetDialog
    objectName: "serviceSheet"
    required property ServiceSheetModel sheet
    // In the middle of the window and never larger than it leaves room for (the pane beside
    // the sidebar is narrower than the sheet at the window's smaller sizes); what does not
    // fit in height scrolls.
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    width: Math.min(560, Overlay.overlay.width - 24)
    height: Math.min(implicitHeight, Overlay.overlay.height - 24)
    padding: 20

    onOpened: {
        sheetDialog.sheet.shown()
        nameField.forceActiveFocus()
    }
    onRejected: sheetDialog.sheet.dismiss()

    Flickable {
        id: sheetScroll
        objectName: "sheetScroll"
        // Over the sheet's side padding too, so the card strip can run to the sheet's edges.
        anchors.fill: parent
        anchors.leftMargin: -sheetDialog.leftPadding
        anchors.rightMargin: -sheetDialog.rightPadding
        implicitHeight: sheetColumn.implicitHeight
        contentWidth: width
        contentHeight: sheetColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: sheetColumn
            x: sheetDialog.leftPadding
            width: sheetScroll.width - sheetDialog.leftPadding - sheetDialog.rightPadding
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                visible: sheetDialog.sheet.phase !== "done"
                enabled: sheetDialog.sheet.formEnabled
                spacing: 0
                Label {
                    objectName: "sheetTitle"
                    text: qsTr("Create a new service")
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "sheetSubtitle"
                    Layout.topMargin: 2
                    text: sheetDialog.sheet.subtitle
                    color: Theme.secondaryText
                    font.pixelSize: 12
                }
                TabBar {
                    id: categoryPicker
                    objectName: "categoryPicker"
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    currentIndex: sheetDialog.sheet.categoryIndex
                    padding: 2
                    spacing: 0
                    readonly property var look: sheetDialog.sheet.pillLook(Theme.dark)
                    // The track, and the chosen pill's highlight sliding to each new choice.
                    background: Rectangle {
                        radius: 8
                        color: categoryPicker.look.track
                        Rectangle {
                            objectName: "pillHighlight"
                            visible: categoryPicker.currentItem !== null
                            x: categoryPicker.currentItem ? categoryPicker.currentItem.x + categoryPicker.leftPadding : 0
                            y: categoryPicker.topPadding
                            width: categoryPicker.currentItem ? categoryPicker.currentItem.width : 0
                            height: categoryPicker.availableHeight
                            radius: 6
                            color: categoryPicker.look.highlight
                            border.width: 0.5
                            border.color: categoryPicker.look.highlightBorder
                            Behavior on x { SpringAnimation { spring: 5; damping: 0.85; epsilon: 0.25 } }
                            Behavior on width { SpringAnimation { spring: 5; damping: 0.85; epsilon: 0.25 } }
                        }
                    }
                    Repeater {
                        model: sheetDialog.sheet.categories
                        delegate: TabButton {
                            id: pill
                            required property string modelData
                            required property int index
                            // "&" would mark a keyboard mnemonic.
                            text: modelData.replace("&", "&&")
                            implicitHeight: 24
                            onClicked: sheetDialog.sheet.selectCategory(index)
                            background: Item {}
                            contentItem: Label {
                                text: pill.modelData
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                font.pixelSize: 12
                                font.weight: pill.checked ? Font.Medium : Font.Normal
                                color: pill.checked ? Theme.text : Theme.secondaryText
                            }
                        }
                    }
                }
                ServiceCardRow {
                    Layout.fillWidth: true
                    Layout.leftMargin: -20
                    Layout.rightMargin: -20
                    sheet: sheetDialog.sheet
                    fadeColor: sheetDialog.palette.window
                }
                GridLayout {
                    Layout.topMargin: 8
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 10
                    Label { text: qsTr("Version:"); Layout.alignment: Qt.AlignRight }
                    RowLayout {
                        spacing: 14
                        ComboBox {
                            objectName: "versionPicker"
                            model: sheetDialog.sheet.versions
                            currentIndex: sheetDialog.sheet.versionIndex
                            enabled: sheetDialog.sheet.versionPickerEnabled
                            onActivated: (index) => sheetDialog.sheet.selectVersion(index)
                        }
                        CheckBox {
                            objectName: "latestVersions"
                            text: qsTr("Only show latest versions")
                            checked: sheetDialog.sheet.showLatestVersions
                            onToggled: sheetDialog.sheet.showLatestVersions = checked
                        }
                    }
                    Label { text: qsTr("Name:"); Layout.alignment: Qt.AlignRight }
                    TextField {
                        id: nameField
                        objectName: "sheetName"
                        Layout.fillWidth: true
                        placeholderText: sheetDialog.sheet.namePlaceholder
                        text: sheetDialog.sheet.name
                        onTextEdited: sheetDialog.sheet.name = text
                    }
                    Label { text: qsTr("Port:"); Layout.alignment: Qt.AlignRight }
                    TextField {
                        id: portField
                        objectName: "sheetPort"
                        Layout.fillWidth: true
                        placeholderText: sheetDialog.sheet.portPlaceholder
                        text: sheetDialog.sheet.port
                        onTextEdited: {
                            sheetDialog.sheet.port = text
                            text = Qt.binding(() => sheetDialog.sheet.port)
                        }
                        Label {
                            objectName: "portHint"
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: sheetDialog.sheet.portHint
                            color: Theme.secondaryText
                            font.pixelSize: 11
                        }
                    }
                    Label {
                        visible: sheetDialog.sheet.showsHttps
                        text: qsTr("HTTPS:")
                        Layout.alignment: Qt.AlignRight
                    }
                    Switch {
                        objectName: "httpsSwitch"
                        visible: sheetDialog.sheet.showsHttps
                        checked: sheetDialog.sheet.securedProxy
                        onToggled: sheetDialog.sheet.securedProxy = checked
                    }
                    Label { text: qsTr("Autostart:"); Layout.alignment: Qt.AlignRight }
                    Switch {
                        objectName: "autoStartSwitch"
                        checked: sheetDialog.sheet.autoStart
                        onToggled: sheetDialog.sheet.autoStart = checked
                    }
                }
            }

            RowLayout {
                objectName: "successView"
                visible: sheetDialog.sheet.phase === "done"
                spacing: 14
                ServiceLogoView {
                    logo: sheetDialog.sheet.selectedLogo
                    logoScale: sheetDialog.sheet.selectedLogoScale
                    generic: sheetDialog.sheet.selectedLogoGeneric
                    // Installed: a check over the logo's lower trailing corner.
                    Rectangle {
                        x: parent.width - width + 4
                        y: parent.height - height + 4
                        width: 16
                        height: 16
                        radius: 8
                        color: "#34c759"
                        SymbolImage {
                            objectName: "successBadge"
                            anchors.centerIn: parent
                            name: "checkmark"
                            color: "white"
                            size: 12
                        }
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Label {
                        objectName: "successTitle"
                        text: sheetDialog.sheet.successTitle
                        color: Theme.text
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Label {
                        objectName: "successDetail"
                        visible: text.length > 0
                        text: sheetDialog.sheet.successDetail
                        color: Theme.secondaryText
                        font.pixelSize: 12
                    }
                }
            }

            Label {
                objectName: "installError"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: text.length > 0
                text: sheetDialog.sheet.installError
                color: Theme.alertRed
                wrapMode: Text.WordWrap
                font.pixelSize: 12
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 20
                spacing: 8
                RowLayout {
                    spacing: 8
                    ActivityIndicator {
                        active: sheetDialog.sheet.phase === "extracting" || sheetDialog.sheet.phase === "initialising"
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                    }
                    Label {
                        objectName: "progressText"
                        text: sheetDialog.sheet.progressText
                        color: Theme.secondaryText
                        font.pixelSize: 12
                    }
                    ProgressBar {
                        objectName: "downloadBar"
                        visible: sheetDialog.sheet.phase === "downloading"
                        Layout.maximumWidth: 180
                        from: 0
                        to: 1
                        value: sheetDialog.sheet.downloadProgress
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "closeButton"
                    visible: sheetDialog.sheet.phase === "done"
                    text: qsTr("Close")
                    onClicked: sheetDialog.reject()
                }
                Button {
                    objectName: "cancelButton"
                    visible: sheetDialog.sheet.phase !== "done"
                    text: qsTr("Cancel")
                    onClicked: sheetDialog.reject()
                }
                Button {
                    objectName: "addButton"
                    visible: sheetDialog.sheet.phase !== "done"
                    text: qsTr("Add Service")
                    highlighted: true
                    enabled: sheetDialog.sheet.addEnabled
                    onClicked: sheetDialog.sheet.add()
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The stored services in cards by category. Whenever the selection moves to a service,
// the list scrolls its row to the middle.
ScrollView {
    id: panel
    objectName: "servicesListPanel"
    required property ServicesPageModel page
    clip: true

    // Set while a new selection waits for its row to be laid out (the rows are made anew
    // when the list changes, and their places are known only after the next layout): the
    // settling timer runs from each request of the model.
    readonly property bool scrollPending: settled.running
    // The selected row's middle in the list's content, as its row reports it.
    property real selectedCentre: 0
    readonly property real scrollTarget: panel.page.scrollTargetFor(panel.selectedCentre, panel.availableHeight,
                                                                    panel.contentHeight)
    // The scroll moves to each new target while a new selection settles (the target is
    // handed over here: a binding of "to" might be updated only after this handler).
    onScrollTargetChanged: if (panel.scrollPending) { scrollAnimation.to = panel.scrollTarget; scrollAnimation.restart() }
    onScrollPendingChanged: if (panel.scrollPending) { scrollAnimation.to = panel.scrollTarget; scrollAnimation.restart() }

    NumberAnimation {
        id: scrollAnimation
        target: panel.contentItem
        property: "contentY"
        duration: 120
        easing.type: Easing.InOutQuad
    }
    Timer {
        id: settled
        interval: 250
    }
    InvokeRequest { target: settled; method: "restart"; request: panel.page.scrollRequest }
    InvokeRequest { target: rowMenu; method: "popup"; request: panel.page.contextMenuRequest }

    // One menu for every row, for the service the model names.
    Menu {
        id: rowMenu
        objectName: "serviceRowMenu"
        Instantiator {
            model: panel.page.menuItems
            delegate: MenuItem {
                required property var modelData
                text: modelData.title
                checkable: modelData.checkable
                checked: modelData.checked
                enabled: modelData.id !== ""
                height: modelData.id === "" ? 8 : implicitHeight
                onTriggered: panel.page.triggerContextItem(panel.page.menuServiceId, modelData.id)
            }
            onObjectAdded: (index, object) => rowMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => rowMenu.removeItem(object)
        }
        MenuItem {
            text: qsTr("Edit…")
            onTriggered: panel.page.edit(panel.page.menuServiceId)
        }
    }

    ColumnLayout {
        width: panel.availableWidth
        spacing: 12
        Repeater {
            model: panel.page.groups
            delegate: ColumnLayout {
                id: group
                required property var modelData
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "groupName"
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.bottomMargin: 6
                    text: group.modelData.name
                    color: Theme.text
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                Rectangle {
                    id: card
                    Layout.fillWidth: true
                    implicitHeight: rows.implicitHeight
                    radius: 10
                    color: Qt.rgba(0, 0, 0, 0.017)
                    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
                    clip: true
                    ColumnLayout {
                        id: rows
                        width: parent.width
                        spacing: 0
                        Repeater {
                            model: group.modelData.rows
                            delegate: ColumnLayout {
                                id: entry
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                spacing: 0
                                Rectangle {
                                    visible: entry.index > 0
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 10
                                    Layout.rightMargin: 10
                                    implicitHeight: 1
                                    color: Theme.separator
                                    opacity: 0.7
                                }
                                ServiceListRow {
                                    id: listRow
                                    Layout.fillWidth: true
                                    service: entry.modelData
                                    page: panel.page
                                    // The row's middle in the list's content.
                                    readonly property real centre: group.y + card.y + rows.y + entry.y + listRow.y
                                                                   + listRow.height / 2
                                    Binding {
                                        target: panel
                                        property: "selectedCentre"
                                        value: listRow.centre
                                        when: listRow.service.selected
                                        restoreMode: Binding.RestoreNone
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

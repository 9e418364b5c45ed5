import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// The sidebar: favourites, groups and ungrouped sites; a site with links opens into
// its own row and one row per link. "Add Site" sits under the list.
Rectangle {
    id: sidebar
    required property SitesSidebarModel model
    color: Theme.windowBackground

    InvokeRequest { target: scrollLater; method: "restart"; request: sidebar.model.scrollRequest }

    // After the list has followed the change that announced the target: the list scrolls
    // so that the model's row sits in its middle, as far as it allows, and the model
    // hears that the list got there.
    Timer {
        id: scrollLater
        interval: 0
        onTriggered: {
            UiHelpers.scrollToItem(flick, sidebar.model.rowNameFor(sidebar.model.scrollTargetSiteId))
            sidebar.model.scrollDone()
        }
    }

    component EntryRow: Rectangle {
        id: entryRow
        required property var entry
        property string menuKind: "row"
        width: parent ? parent.width : 0
        implicitHeight: 26
        radius: 4
        color: entryRow.entry.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14) : "transparent"

        // A click selects the entry; a right click also opens its menu.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onClicked: sidebar.model.select(entryRow.entry.id)
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: {
                sidebar.model.select(entryRow.entry.id)
                entryMenu.entries = sidebar.model.rowMenu(entryRow.entry.id, entryRow.menuKind)
                entryMenu.popup()
            }
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 10
            Label {
                Layout.fillWidth: true
                text: entryRow.entry.displayUrl
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
            }
            Label {
                visible: entryRow.entry.isLinked
                text: sidebar.model.linkedBadge
                ToolTip.visible: linkHover.hovered
                ToolTip.text: sidebar.model.linkedHelp
                HoverHandler { id: linkHover }
            }
            Label {
                visible: entryRow.entry.secured
                text: sidebar.model.securedBadge
            }
        }
        SiteEntryMenu {
            id: entryMenu
            onPicked: (action, argument) => sidebar.model.trigger(action, argument, entryRow.entry.id)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: flick
            objectName: "sidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentHeight: list.implicitHeight + 40
            ScrollBar.vertical: ScrollBar {}
            Behavior on contentY {
                NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
            }

            Column {
                id: list
                x: 8
                y: 8
                width: parent.width - 16
                spacing: 4

                Repeater {
                    model: sidebar.model.sections
                    delegate: Column {
                        id: sectionColumn
                        required property var modelData
                        width: list.width
                        spacing: 2

                        Label {
                            text: sectionColumn.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: Theme.captionFontSize
                            font.bold: true
                            color: Theme.secondaryText
                            topPadding: 6
                        }
                        Repeater {
                            model: sectionColumn.modelData.rows
                            delegate: Column {
                                id: siteRows
                                required property var modelData
                                property bool expanded: false
                                objectName: sidebar.model.rowName(siteRows.modelData.id, "row")
                                width: sectionColumn.width

                                EntryRow {
                                    visible: !siteRows.modelData.isGroup
                                    entry: siteRows.modelData
                                }
                                AbstractButton {
                                    visible: siteRows.modelData.isGroup
                                    width: parent.width
                                    implicitHeight: 26
                                    onClicked: siteRows.expanded = !siteRows.expanded
                                    contentItem: RowLayout {
                                        spacing: 10
                                        Label {
                                            text: "\u203A"
                                            rotation: siteRows.expanded ? 90 : 0
                                            color: Theme.secondaryText
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: siteRows.modelData.name
                                            textFormat: Text.PlainText
                                            color: Theme.text
                                        }
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        acceptedButtons: Qt.RightButton
                                        onClicked: {
                                            groupMenu.entries = sidebar.model.rowMenu(siteRows.modelData.id, "group")
                                            groupMenu.popup()
                                        }
                                    }
                                    SiteEntryMenu {
                                        id: groupMenu
                                        onPicked: (action, argument) => sidebar.model.trigger(action, argument, siteRows.modelData.id)
                                    }
                                }
                                Repeater {
                                    model: siteRows.expanded ? siteRows.modelData.children : []
                                    delegate: EntryRow {
                                        required property var modelData
                                        objectName: sidebar.model.rowName(modelData.id, menuKind)
                                        entry: modelData
                                        menuKind: "child"
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separator }
        Button {
            objectName: "sidebarAddSite"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 10
            Layout.topMargin: 6
            flat: true
            text: sidebar.model.addSiteButtonTitle
            onClicked: sidebar.model.addSite()
        }
    }
}

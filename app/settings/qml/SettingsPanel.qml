pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The settings sidebar: the search field, then either the panes (the page's own pane
// highlighted) or the search results. A click or an arrow key asks the shell for a pane;
// the sidebar switches nothing itself.
Rectangle {
    id: panel
    required property SettingsPanelModel sidebar
    required property SettingsSearchModel search
    implicitWidth: 190
    color: Qt.rgba(0, 0, 0, 0.05)

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.bottomMargin: 10
        anchors.topMargin: 16
        spacing: 2

        TextField {
            id: searchField
            objectName: "settingsSearchField"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            Layout.bottomMargin: 8
            placeholderText: "Search"
            font.pixelSize: 12
            text: panel.search.query
            onTextEdited: panel.search.query = text
            Keys.onDownPressed: panel.search.moveSelection(1)
            Keys.onUpPressed: panel.search.moveSelection(-1)
            Keys.onReturnPressed: panel.search.submitSelection()
            Keys.onEscapePressed: panel.search.clear()
        }
        Shortcut {
            sequence: "Ctrl+F"
            onActivated: searchField.forceActiveFocus()
        }

        ListView {
            id: paneList
            objectName: "settingsPaneList"
            visible: !panel.search.searching
            Layout.fillWidth: true
            Layout.fillHeight: true
            interactive: false
            focus: true
            model: panel.sidebar
            Keys.onUpPressed: panel.sidebar.handleKey(Qt.Key_Up)
            Keys.onDownPressed: panel.sidebar.handleKey(Qt.Key_Down)
            delegate: Item {
                id: item
                required property string label
                required property string icon
                required property string image
                required property string paneIdentifier
                required property bool bottomSpacing
                required property bool isActive
                required property string gradientTop
                required property string gradientBottom
                width: ListView.view.width
                height: row.height + (item.bottomSpacing ? 5 : 0)

                Rectangle {
                    id: row
                    objectName: "sidebarRow_" + item.paneIdentifier
                    property bool active: item.isActive
                    width: parent.width
                    height: 32
                    radius: 7
                    color: item.isActive ? Qt.rgba(0, 0.48, 1, 0.7)
                                         : (mouse.containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.1) : "transparent")
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 6
                        spacing: 8
                        Rectangle {
                            implicitWidth: 20
                            implicitHeight: 20
                            radius: 4
                            gradient: Gradient {
                                GradientStop { position: 0; color: item.gradientTop }
                                GradientStop { position: 1; color: item.gradientBottom }
                            }
                            // A pane names a symbol or one of the application's images;
                            // the icon table draws either.
                            SymbolImage {
                                objectName: "sidebarIcon_" + item.paneIdentifier
                                anchors.centerIn: parent
                                name: item.icon.length > 0 ? item.icon : item.image
                                color: "white"
                                size: 12
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: item.label
                            font.pixelSize: 12
                            color: item.isActive ? "white" : Theme.text
                            opacity: item.isActive || !Theme.dark ? 1 : 0.5
                        }
                    }
                    MouseArea {
                        id: mouse
                        anchors.fill: parent
                        hoverEnabled: true
                        // The release counts wherever the pointer is, like a press on the row.
                        onReleased: panel.sidebar.request(item.paneIdentifier)
                        onPressed: paneList.forceActiveFocus()
                    }
                }
            }
        }

        ListView {
            id: resultList
            objectName: "settingsSearchResults"
            visible: panel.search.searching && panel.search.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: panel.search
            currentIndex: panel.search.selectedIndex
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: result
                required property int index
                required property string title
                required property string pageTitle
                required property string helpText
                required property bool isSelected
                objectName: "searchResult_" + result.index
                width: ListView.view.width
                implicitHeight: texts.implicitHeight + 10
                radius: 7
                color: result.isSelected ? Qt.rgba(0, 0.48, 1, 0.7)
                                         : (resultMouse.containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.1) : "transparent")
                ColumnLayout {
                    id: texts
                    x: 6
                    y: 5
                    width: result.width - 12
                    spacing: 1
                    Label {
                        Layout.fillWidth: true
                        text: result.title
                        font.pixelSize: 12
                        maximumLineCount: 2
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                        color: result.isSelected ? "white" : Theme.text
                    }
                    Label {
                        Layout.fillWidth: true
                        text: result.pageTitle
                        font.pixelSize: 10
                        elide: Text.ElideRight
                        color: result.isSelected ? Qt.rgba(1, 1, 1, 0.75) : Theme.secondaryText
                    }
                }
                MouseArea {
                    id: resultMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: panel.search.open(result.index)
                }
                ToolTip.visible: resultMouse.containsMouse
                ToolTip.delay: 600
                ToolTip.text: result.helpText
            }
        }
        Label {
            objectName: "settingsNoResults"
            visible: panel.search.searching && panel.search.count === 0
            Layout.topMargin: 12
            text: "No Results"
            font.pixelSize: 12
            color: Theme.secondaryText
        }
        Item {
            visible: panel.search.searching && panel.search.count === 0
            Layout.fillHeight: true
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.LogsWindow
import Zenk.Ui

// The toolbar: the sidebar and refresh buttons at the leading edge, a flexible space and
// the search field.
Item {
    id: toolbar
    objectName: "logToolbar"
    required property LogWindowModel model
    implicitHeight: row.implicitHeight + 8

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.spacing
        anchors.rightMargin: Theme.spacing
        spacing: Theme.toolbarSpacing

        ToolbarButton {
            objectName: "sidebarButton"
            icon.name: Symbols.iconName("sidebar.leading")
            toolTip: qsTr("Toggle Sidebar")
            onClicked: toolbar.model.toggleSidebar()
        }
        ToolbarButton {
            objectName: "refreshButton"
            icon.name: Symbols.iconName("arrow.triangle.2.circlepath")
            toolTip: qsTr("Refresh")
            onClicked: toolbar.model.refresh()
        }
        Item { Layout.fillWidth: true }
        TextField {
            id: searchField
            objectName: "searchField"
            Layout.preferredWidth: 260
            placeholderText: toolbar.model.searchPlaceholder
            Accessible.name: toolbar.model.searchPlaceholder
            text: toolbar.model.searchFieldText
            onTextEdited: toolbar.model.searchEdited(text)
        }
    }

    FocusRequest { target: searchField; request: toolbar.model.searchFocusRequest }
}

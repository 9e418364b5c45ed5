import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Logs

// The toolbar: the sidebar and refresh buttons at the leading edge, a flexible space and
// the search field.
Item {
    id: toolbar
    required property LogWindowModel model
    implicitHeight: row.implicitHeight + 8

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 6

        ToolButton {
            objectName: "sidebarButton"
            text: toolbar.model.sidebarGlyph
            ToolTip.text: qsTr("Toggle Sidebar")
            ToolTip.visible: hovered
            onClicked: toolbar.model.toggleSidebar()
        }
        ToolButton {
            objectName: "refreshButton"
            text: toolbar.model.refreshGlyph
            ToolTip.text: qsTr("Refresh")
            ToolTip.visible: hovered
            onClicked: toolbar.model.refresh()
        }
        Item { Layout.fillWidth: true }
        TextField {
            id: searchField
            objectName: "searchField"
            Layout.preferredWidth: 260
            placeholderText: toolbar.model.searchPlaceholder
            text: toolbar.model.searchFieldText
            onTextEdited: toolbar.model.searchEdited(text)
        }
    }

    Connections {
        target: toolbar.model
        function onFocusSearchRequested() { searchField.forceActiveFocus() }
    }
}

import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// One context member: key and value side by side (with a search button for identifiers),
// or, for arrays and objects, a closed disclosure with the JSON inside.
Item {
    id: item
    property var row: ({})
    property int fontSize: 13
    signal search(string value)

    implicitHeight: layout.implicitHeight + 8

    ColumnLayout {
        id: layout
        x: 10
        y: 4
        width: parent.width - 20
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            visible: !item.row.container
            Label {
                text: item.row.key
                font.pixelSize: item.fontSize - 1
                font.weight: Font.Medium
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 10 }
            TextEdit {
                objectName: "contextValue"
                Layout.maximumWidth: layout.width * 0.7
                text: item.row.value
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                horizontalAlignment: TextEdit.AlignRight
                font.family: Theme.monospaceFamily
                font.pixelSize: item.fontSize - 1
                color: Theme.text
            }
            ToolbarButton {
                objectName: "contextSearchButton"
                visible: item.row.searchable
                icon.name: Symbols.iconName("magnifyingglass")
                toolTip: item.row.searchHelp
                onClicked: item.search(item.row.value)
            }
        }

        Button {
            id: disclosure
            visible: item.row.container
            flat: true
            checkable: true
            padding: 0
            text: UiHelpers.disclosureTitle(item.row.key, checked)
            font.pixelSize: item.fontSize - 1
        }
        TextEdit {
            Layout.fillWidth: true
            visible: item.row.container && disclosure.checked
            text: item.row.container ? item.row.value : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: Theme.monospaceFamily
            font.pixelSize: item.fontSize - 1
            color: Theme.text
        }
    }
}

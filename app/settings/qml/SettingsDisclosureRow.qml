import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A row whose header reveals more content when clicked; every new row starts collapsed.
//   label, helpText: as in SettingsHorizontalRow
//   expandedContent: the component shown while expanded
ColumnLayout {
    id: row
    property string label
    property string helpText
    property Component expandedContent
    property bool isExpanded: false
    Layout.fillWidth: true
    spacing: 4

    ItemDelegate {
        objectName: "disclosureHeader"
        Layout.fillWidth: true
        padding: 2
        onClicked: row.isExpanded = !row.isExpanded
        contentItem: ColumnLayout {
            RowLayout {
                SymbolImage {
                    name: row.isExpanded ? "chevron.down" : "chevron.right"
                    color: Theme.text
                    size: 12
                }
                Label { text: row.label; color: Theme.text; font.pixelSize: Theme.bodyFontSize }
                Item { Layout.fillWidth: true }
            }
            Label {
                visible: row.helpText.length > 0
                Layout.fillWidth: true
                text: row.helpText
                wrapMode: Text.WordWrap
                color: Theme.secondaryText
                font.pixelSize: Theme.captionFontSize
            }
        }
    }
    Loader {
        objectName: "disclosureContent"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacing
        active: row.isExpanded
        visible: row.isExpanded
        sourceComponent: row.expandedContent
    }
}

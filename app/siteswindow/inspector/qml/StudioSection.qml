import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// "Zenk Studio": the site's dev server auto-start and studio badge overrides.
ColumnLayout {
    id: block
    property var section
    spacing: 8

    Button {
        objectName: "studioDisclosure"
        flat: true
        text: (block.section && block.section.expanded ? "▾ " : "▸ ") + (block.section ? block.section.heading : "")
        onClicked: block.section.expanded = !block.section.expanded
    }
    InspectorSection {
        Layout.fillWidth: true
        visible: block.section ? block.section.expanded : false
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Label {
                    text: block.section ? block.section.autoStartTitle : ""
                }
                Label {
                    Layout.fillWidth: true
                    text: block.section ? block.section.autoStartDescription : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.caption2FontSize
                    opacity: 0.7
                }
            }
            ComboBox {
                Layout.preferredWidth: 110
                Accessible.name: block.section ? block.section.autoStartTitle : ""
                model: block.section ? block.section.autoStartOptions : []
                currentIndex: block.section ? block.section.autoStartIndex : 0
                onActivated: (i) => block.section.chooseAutoStart(i)
            }
        }
        MenuSeparator {
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                Label {
                    text: block.section ? block.section.badgeTitle : ""
                }
                Label {
                    Layout.fillWidth: true
                    text: block.section ? block.section.badgeDescription : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.caption2FontSize
                    opacity: 0.7
                }
            }
            ComboBox {
                Layout.preferredWidth: 110
                Accessible.name: block.section ? block.section.badgeTitle : ""
                model: block.section ? block.section.badgeOptions : []
                currentIndex: block.section ? block.section.badgeIndex : 0
                onActivated: (i) => block.section.chooseBadge(i)
            }
        }
    }
}

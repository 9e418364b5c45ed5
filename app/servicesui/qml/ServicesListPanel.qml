pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The stored services in cards by category.
ScrollView {
    id: panel
    required property ServicesPageModel page
    clip: true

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
                                    Layout.fillWidth: true
                                    service: entry.modelData
                                    page: panel.page
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// "Information" at the end of the inspector column: a disclosure section holding what
// the command-line tool reports for the selected site. Opening it fetches again.
ColumnLayout {
    id: info
    required property SiteInformationModel model
    property string title
    spacing: 0

    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separator }

    AbstractButton {
        objectName: "informationDisclosure"
        Layout.fillWidth: true
        implicitHeight: 32
        onClicked: info.model.toggleExpanded()
        contentItem: RowLayout {
            spacing: 6
            Label {
                Layout.leftMargin: Theme.padding
                text: "\u203A"
                rotation: info.model.expanded ? 90 : 0
                color: Theme.secondaryText
            }
            Label {
                Layout.fillWidth: true
                text: info.title
                font.bold: true
                color: Theme.text
            }
        }
    }

    Item {
        visible: info.model.expanded
        Layout.fillWidth: true
        Layout.preferredHeight: 260

        ActivityIndicator {
            anchors.centerIn: parent
            active: info.model.loading
        }

        Flickable {
            anchors.fill: parent
            anchors.margins: Theme.padding
            visible: !info.model.loading && info.model.hasSections
            clip: true
            contentHeight: sectionColumn.implicitHeight
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            Column {
                id: sectionColumn
                width: parent.width
                spacing: 12
                Repeater {
                    model: info.model.sections
                    delegate: Rectangle {
                        id: panel
                        required property var modelData
                        width: sectionColumn.width
                        implicitHeight: rows.implicitHeight + 12
                        radius: 6
                        color: Theme.contentBackground
                        border.color: Theme.separator
                        Column {
                            id: rows
                            x: 8
                            y: 6
                            width: parent.width - 16
                            Label {
                                text: panel.modelData.label
                                textFormat: Text.PlainText
                                font.weight: Font.Medium
                                color: Theme.text
                                bottomPadding: 4
                            }
                            Repeater {
                                model: panel.modelData.entries
                                delegate: Column {
                                    id: entry
                                    required property var modelData
                                    width: rows.width
                                    Rectangle { width: parent.width; height: 1; color: Theme.separator }
                                    RowLayout {
                                        width: parent.width
                                        Label {
                                            Layout.fillWidth: true
                                            text: entry.modelData.label
                                            textFormat: Text.PlainText
                                            color: Theme.text
                                        }
                                        Label {
                                            text: entry.modelData.shown
                                            textFormat: Text.PlainText
                                            color: entry.modelData.kind === "check" ? "green"
                                                 : entry.modelData.kind === "cross" ? Theme.alertRed : Theme.secondaryText
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.padding
            spacing: Theme.spacing
            visible: !info.model.loading && !info.model.hasSections
            Label {
                objectName: "informationEmpty"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: info.model.emptyTitle
                font.pixelSize: Theme.titleFontSize
                color: Theme.secondaryText
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                text: info.model.emptyHelpRichText
                color: Theme.secondaryText
                onLinkActivated: (link) => Qt.openUrlExternally(link)
            }
        }
    }
}

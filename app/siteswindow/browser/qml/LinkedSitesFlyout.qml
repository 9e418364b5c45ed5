import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// A card's linked domains: choosing one selects it and closes the flyout; its open
// button opens it and leaves the flyout open.
Popup {
    id: flyout
    required property SitesBrowserModel model
    property var sites: []
    width: 280
    topPadding: 4
    bottomPadding: 4
    leftPadding: 0
    rightPadding: 0

    Column {
        width: flyout.availableWidth
        Label {
            width: parent.width
            leftPadding: 10
            rightPadding: 10
            topPadding: 8
            bottomPadding: 8
            text: qsTr("Linked Domains")
            font.bold: true
            color: Theme.text
        }
        Rectangle { width: parent.width; height: 1; color: Theme.separator }

        Repeater {
            model: flyout.sites
            delegate: Column {
                id: entry
                required property var modelData
                required property int index
                width: 280

                Rectangle {
                    id: rowBox
                    objectName: "flyoutRow_" + entry.modelData.id
                    width: parent.width
                    implicitHeight: rowLayout.implicitHeight + 14
                    color: flyout.model.isSelected(entry.modelData.id, flyout.model.selectedId) ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14) : "transparent"
                    Accessible.name: entry.modelData.displayUrl
                    Accessible.description: entry.modelData.accessibilityValue

                    HoverHandler { id: rowHover }

                    RowLayout {
                        id: rowLayout
                        x: 10
                        y: 7
                        width: parent.width - 20
                        spacing: 8

                        AbstractButton {
                            Layout.fillWidth: true
                            onClicked: {
                                flyout.model.requestFocus()
                                flyout.model.select(entry.modelData.id)
                                flyout.close()
                            }
                            contentItem: Column {
                                spacing: 2
                                Label {
                                    width: parent.width
                                    text: entry.modelData.displayUrl
                                    textFormat: Text.PlainText
                                    font.weight: Font.Medium
                                    elide: Text.ElideRight
                                    color: Theme.text
                                }
                                Label {
                                    width: parent.width
                                    text: entry.modelData.flyoutPath
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.captionFontSize
                                    elide: Text.ElideMiddle
                                    color: Theme.secondaryText
                                }
                            }
                        }
                        ToolButton {
                            implicitWidth: 24
                            implicitHeight: 24
                            text: "\u2197"
                            opacity: rowHover.hovered ? 1 : 0
                            ToolTip.visible: hovered
                            ToolTip.text: entry.modelData.openHelp
                            Accessible.name: entry.modelData.openAccessibility
                            onClicked: flyout.model.openSite(entry.modelData.id)
                        }
                    }
                }
                Rectangle {
                    visible: entry.modelData.hasTrailingDivider
                    x: 10
                    width: parent.width - 10
                    height: 1
                    color: Theme.separator
                }
            }
        }
    }
}

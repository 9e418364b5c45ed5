import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow
import Zenk.SitesWindow.Inspector

// The row of a family's parent: the disclosure button when the family's linked domains
// can be shown or hidden, the address and folder, the open buttons and the status.
Item {
    id: row
    required property SitesBrowserModel model
    required property var family

    readonly property bool selected: row.model.isSelected(row.family.id, row.model.selectedId)

    objectName: row.model.siteItemName(row.family.id)
    implicitHeight: layout.implicitHeight + 12
    Accessible.name: row.family.displayUrl
    Accessible.description: row.model.accessibilityValue(row.family.id, row.model.selectedId)

    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 3
        radius: Theme.rowCornerRadius
        color: row.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14)
                                   : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, hover.hovered ? 0.06 : 0)
    }

    // A click selects and takes the keyboard; a double click opens the site, a right
    // click its menu. Each button has its own area: the left one's presses pass the other.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onClicked: {
            row.model.requestFocus()
            row.model.select(row.family.id)
        }
        onDoubleClicked: row.model.openInBrowser(row.family.id)
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: {
            row.model.requestFocus()
            row.model.select(row.family.id)
            rowMenu.entries = row.model.siteMenu(row.family.id)
            rowMenu.popup()
        }
    }

    RowLayout {
        id: layout
        x: 10
        y: 6
        width: row.width - 20
        spacing: 10

        Item {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 1
        }
        SiteFavicon {
            objectName: "siteFavicon"
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            favicon: row.model.favicon(row.family.id)
        }
        Column {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "siteTitle"
                width: parent.width
                text: row.model.highlighted(row.family.displayUrl, Theme.accent)
                textFormat: Text.StyledText
                font.pixelSize: 14
                font.weight: Font.Medium
                elide: Text.ElideRight
                color: Theme.text
            }
            Label {
                objectName: "sitePath"
                width: parent.width
                text: row.model.highlighted(row.family.rowPath, Theme.accent)
                textFormat: Text.StyledText
                font.pixelSize: Theme.captionFontSize
                elide: Text.ElideMiddle
                color: Theme.secondaryText
                ToolTip.visible: pathHover.hovered
                ToolTip.text: row.family.folderPath
                HoverHandler { id: pathHover }
            }
        }
        AgentActivityBadge {
            objectName: "agentBadge"
            visible: row.family.agentRunning
            label: row.model.agentRunningText
        }
        Row {
            spacing: 4
            RoundButton {
                objectName: "openInBrowserButton"
                implicitWidth: 26
                implicitHeight: 26
                ToolTip.visible: hovered
                ToolTip.text: row.family.browserHelp
                contentItem: SymbolImage {
                    name: row.family.browserSymbol
                    size: 12
                    color: Theme.secondaryText
                }
                Accessible.name: row.family.browserAccessibility
                FocusRing {
                    shown: parent.visualFocus
                    radius: width / 2
                }
                onClicked: row.model.openInBrowser(row.family.id)
            }
            RoundButton {
                visible: row.family.studioButton
                implicitWidth: 26
                implicitHeight: 26
                ToolTip.visible: hovered
                ToolTip.text: row.family.studioHelp
                contentItem: SymbolImage {
                    name: row.family.studioSymbol
                    size: 12
                    color: Theme.secondaryText
                }
                Accessible.name: row.family.studioAccessibility
                FocusRing {
                    shown: parent.visualFocus
                    radius: width / 2
                }
                onClicked: row.model.openSite(row.family.id)
            }
        }
        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 16
            Label {
                anchors.right: parent.right
                visible: row.family.secured
                text: row.model.securedBadge
                font.pixelSize: Theme.captionFontSize
                color: Theme.secondaryText
            }
        }
    }

    ToolButton {
        objectName: "linkedDisclosure"
        visible: row.family.linkedToggle
        x: 6
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 22
        implicitHeight: 30
        text: "\u203A"
        rotation: row.family.linkedExpanded ? 90 : 0
        ToolTip.visible: hovered
        ToolTip.text: row.family.linkedButtonHelp
        Accessible.name: row.family.linkedButtonHelp
        Accessible.description: String(row.family.linkedCount)
        onClicked: row.model.toggleLinkedSites(row.family.id)
    }

    SiteEntryMenu {
        id: rowMenu
        onPicked: (action, argument) => row.model.trigger(action, argument, row.family.id)
    }
}

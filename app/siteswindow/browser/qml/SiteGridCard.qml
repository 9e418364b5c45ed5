import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow
import Zenk.SitesWindow.Inspector

// One family as a card: the preview with the linked-sites count, the address with its
// status, the folder and the version badges.
Rectangle {
    id: card
    required property SitesBrowserModel model
    required property var family

    readonly property bool highlighted: card.model.isHighlighted(card.family.id, card.model.selectedId)
    readonly property var hero: card.model.preview(card.family.id)

    objectName: card.model.siteItemName(card.family.id)
    implicitHeight: layout.implicitHeight + 20
    radius: Theme.cardCornerRadius
    color: Theme.controlBackground
    border.width: card.highlighted ? 2 : 1
    border.color: card.highlighted ? Theme.accent : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.08)
    Accessible.name: card.family.displayUrl
    Accessible.description: card.model.accessibilityValue(card.family.id, card.model.selectedId)

    // A click selects and takes the keyboard; a double click opens the site, a right
    // click its menu. Each button has its own area: the left one's presses pass the other.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onClicked: {
            card.model.requestFocus()
            card.model.select(card.family.id)
        }
        onDoubleClicked: card.model.openInBrowser(card.family.id)
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: {
            card.model.requestFocus()
            card.model.select(card.family.id)
            siteMenu.entries = card.model.siteMenu(card.family.id)
            siteMenu.popup()
        }
    }

    ColumnLayout {
        id: layout
        x: 10
        y: 10
        width: card.width - 20
        spacing: 12

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 9 / 16
            radius: 7
            color: Theme.windowBackground

            // The site's preview, made once the card has been on screen.
            Loader {
                id: previewLoader
                anchors.fill: parent
                active: card.hero !== null && card.hero.isVisible
                sourceComponent: previewComponent
                // A new preview object is made each time the card comes on screen.
                onLoaded: previewLoader.item.preview = card.hero.preview
            }
            Component {
                id: previewComponent
                SitePreview {
                    objectName: "cardPreview"
                    radius: 7
                }
            }
            AgentActivityBadge {
                objectName: "agentBadge"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 8
                compact: true
                label: card.model.agentRunningText
                visible: card.family.agentRunning
            }
            Button {
                objectName: "linkedCountButton"
                visible: card.family.hasLinkedSites
                x: 8
                y: 8
                flat: true
                text: card.family.linkedCountTitle
                font.pixelSize: Theme.captionFontSize
                ToolTip.visible: hovered
                ToolTip.text: card.model.linkedButtonHelp(flyout.opened)
                Accessible.name: card.model.linkedButtonHelp(flyout.opened)
                Accessible.description: String(card.family.linkedCount)
                onClicked: {
                    card.model.requestFocus()
                    card.model.select(card.family.id)
                    flyout.open()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    objectName: "siteTitle"
                    Layout.fillWidth: true
                    text: card.model.highlighted(card.family.displayUrl, Theme.accent)
                    textFormat: Text.StyledText
                    font.pixelSize: Theme.headlineFontSize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    color: Theme.text
                }
                Label {
                    visible: card.family.secured
                    text: card.model.securedBadge
                    font.pixelSize: Theme.captionFontSize
                    color: Theme.secondaryText
                }
            }
            Label {
                objectName: "sitePath"
                Layout.fillWidth: true
                text: card.model.highlighted(card.family.cardPath, Theme.accent)
                textFormat: Text.StyledText
                font.pixelSize: Theme.captionFontSize
                elide: Text.ElideMiddle
                color: Theme.secondaryText
            }
            Row {
                spacing: 6
                Repeater {
                    model: card.family.hasNodeBadge ? [card.family.phpBadge, card.family.nodeBadge] : [card.family.phpBadge]
                    delegate: Rectangle {
                        required property string modelData
                        implicitWidth: badgeText.implicitWidth + 12
                        implicitHeight: badgeText.implicitHeight + 4
                        radius: 4
                        color: Theme.windowBackground
                        Label {
                            id: badgeText
                            anchors.centerIn: parent
                            text: parent.modelData
                            font.pixelSize: Theme.captionFontSize
                            color: Theme.secondaryText
                        }
                    }
                }
            }
        }
    }

    LinkedSitesFlyout {
        id: flyout
        y: -height - 4
        model: card.model
        sites: card.family.linkedSites
    }

    // The preview is made while the card is on screen and dropped when it leaves.
    onVisibleChanged: if (card.hero) card.hero.isVisible = card.visible
    Component.onCompleted: if (card.hero) card.hero.isVisible = card.visible
    Component.onDestruction: if (card.hero) card.hero.isVisible = false

    SiteEntryMenu {
        id: siteMenu
        onPicked: (action, argument) => card.model.trigger(action, argument, card.family.id)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow
import Zenk.SitesWindow.Inspector

// The row of a linked domain under its parent.
Item {
    id: row
    required property SitesBrowserModel model
    required property var site

    readonly property bool selected: row.model.isSelected(row.site.id, row.model.selectedId)

    objectName: row.model.siteItemName(row.site.id)
    implicitHeight: layout.implicitHeight + 10
    Accessible.name: row.site.displayUrl
    Accessible.description: row.site.accessibilityValue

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
            row.model.select(row.site.id)
        }
        onDoubleClicked: row.model.openInBrowser(row.site.id)
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: {
            row.model.requestFocus()
            row.model.select(row.site.id)
            rowMenu.entries = row.model.siteMenu(row.site.id)
            rowMenu.popup()
        }
    }

    RowLayout {
        id: layout
        x: 54
        y: 5
        width: row.width - 64
        spacing: 10

        SiteFavicon {
            objectName: "siteFavicon"
            Layout.preferredWidth: 27
            Layout.preferredHeight: 27
            favicon: row.model.favicon(row.site.id)
        }
        Column {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "siteTitle"
                width: parent.width
                text: row.model.highlighted(row.site.displayUrl, Theme.accent)
                textFormat: Text.StyledText
                font.pixelSize: Theme.bodyFontSize
                font.weight: Font.Medium
                elide: Text.ElideRight
                color: Theme.text
            }
            Label {
                width: parent.width
                objectName: "sitePath"
                text: row.model.highlighted(row.site.subtitle, Theme.accent)
                textFormat: Text.StyledText
                font.pixelSize: Theme.captionFontSize
                elide: Text.ElideMiddle
                color: Theme.secondaryText
            }
        }
        RoundButton {
            implicitWidth: 26
            implicitHeight: 26
            text: "\u2197"
            Accessible.name: row.site.browserAccessibility
            onClicked: row.model.openInBrowser(row.site.id)
        }
        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 16
            Label {
                anchors.right: parent.right
                visible: row.site.secured
                text: row.model.securedBadge
                font.pixelSize: Theme.captionFontSize
                color: Theme.secondaryText
                ToolTip.visible: lockHover.hovered
                ToolTip.text: row.site.securedHelp
                HoverHandler { id: lockHover }
            }
        }
    }

    SiteEntryMenu {
        id: rowMenu
        onPicked: (action, argument) => row.model.trigger(action, argument, row.site.id)
    }
}

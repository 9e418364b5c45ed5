import QtQuick
import QtQuick.Controls
import Zenk.Ui
import Zenk.SitesWindow.Inspector

// A site's favicon tile: a faint rounded square with the icon inset 5 on every side, or
// the site's initial while no icon is known. The place that shows it sets its size.
Item {
    id: tile
    property var favicon

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
        border.width: 1
        border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
    }
    SiteFaviconImage {
        objectName: "faviconImage"
        anchors.fill: parent
        anchors.margins: 5
        favicon: tile.favicon
        visible: tile.favicon ? tile.favicon.hasImage : false
    }
    Label {
        objectName: "faviconInitial"
        anchors.centerIn: parent
        visible: tile.favicon ? !tile.favicon.hasImage : false
        text: tile.favicon ? tile.favicon.initial : ""
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: Theme.secondaryText
    }
}

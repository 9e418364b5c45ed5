import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings.Views
import Zenk.Ui

// The card at the top of a page: a coloured icon tile, the page's title and what it holds.
//   title, description: shown verbatim
//   assetName: the picture in the tile, from the application's icons ("" for none)
//   systemImage: the symbol in the tile when there is no such picture ("" for none)
//   gradientTop, gradientBottom: the tile's colours
Rectangle {
    id: card
    property string title
    property string description
    property string assetName
    property string systemImage
    property color gradientTop: "#A3A3A3"
    property color gradientBottom: "#A3A3A3"
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 48
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.017)
    border.width: 1
    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.2)

    SettingsIntroTile {
        id: tile
        assetName: card.assetName
        systemImage: card.systemImage
    }

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: card.width - 48
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 54
            implicitHeight: 54
            radius: 13
            gradient: Gradient {
                GradientStop { position: 0; color: card.gradientTop }
                GradientStop { position: 1; color: card.gradientBottom }
            }
            Image {
                objectName: "introPicture"
                anchors.centerIn: parent
                visible: tile.hasImage
                width: 26
                height: 26
                sourceSize.width: 52
                sourceSize.height: 52
                fillMode: Image.PreserveAspectFit
                source: tile.image
            }
            SymbolImage {
                objectName: "introSymbol"
                anchors.centerIn: parent
                visible: tile.symbol.length > 0
                name: tile.symbol
                color: "white"
                size: 24
            }
        }
        Label {
            objectName: "introTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: card.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Theme.text
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "introDescription"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: card.description
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Theme.secondaryText
            font.pixelSize: 12
        }
    }
}

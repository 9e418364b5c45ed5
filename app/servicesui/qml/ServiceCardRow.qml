pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The catalogue's cards of the chosen category, scrolling sideways a page at a time. An
// edge that has cards beyond it fades out into the sheet's background.
//   fadeColor: the background the row lies on
Item {
    id: cardRow
    required property ServiceSheetModel sheet
    property color fadeColor: Theme.windowBackground
    implicitHeight: 148
    readonly property real stripMinX: 20 - strip.contentX
    readonly property real stripMaxX: stripMinX + strip.contentWidth - 40
    readonly property bool leadingCut: sheet.leadingEdgeCut(stripMinX)
    readonly property bool trailingCut: sheet.trailingEdgeCut(stripMaxX, width)
    // How far a cut edge fades in: 32 points, never more than half the row.
    readonly property real fadeWidth: sheet.edgeFade(width) * width

    RowLayout {
        anchors.centerIn: parent
        visible: cardRow.sheet.cardsPlaceholder.length > 0
        spacing: 6
        ActivityIndicator {
            active: cardRow.sheet.cardsLoading
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            objectName: "cardsPlaceholder"
            text: cardRow.sheet.cardsPlaceholder
            color: Theme.secondaryText
            font.pixelSize: 12
        }
    }

    ListView {
        id: strip
        objectName: "cardStrip"
        anchors.fill: parent
        visible: cardRow.sheet.cardsPlaceholder.length === 0
        orientation: ListView.Horizontal
        spacing: 10
        leftMargin: 20
        rightMargin: 20
        topMargin: 20
        bottomMargin: 20
        clip: true
        snapMode: ListView.SnapToItem
        model: cardRow.sheet.cards
        delegate: Button {
            id: card
            required property var modelData
            required property int index
            objectName: "card_" + modelData.type
            // A sideways list places its cards along x only: 20 points above and below.
            y: 20
            width: 122
            height: 108
            checkable: true
            checked: modelData.selected
            onClicked: cardRow.sheet.selectCard(index)
            hoverEnabled: true
            readonly property var look: cardRow.sheet.cardLook(Theme.dark, card.checked, card.hovered, card.pressed,
                                                               Theme.accent)
            scale: card.look.scale
            Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            // The card's layers: base, selection tint, top highlight and edge.
            background: Item {
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    gradient: Gradient {
                        GradientStop { position: 0; color: card.look.baseTop }
                        GradientStop { position: 1; color: card.look.baseBottom }
                    }
                }
                Rectangle {
                    objectName: "cardTint"
                    anchors.fill: parent
                    radius: 16
                    gradient: Gradient {
                        GradientStop { position: 0; color: card.look.tintTop }
                        GradientStop { position: 1; color: card.look.tintBottom }
                    }
                    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: "transparent"
                    border.width: 1
                    border.color: card.look.highlight
                    opacity: 0.6
                }
                Rectangle {
                    objectName: "cardEdge"
                    anchors.fill: parent
                    radius: 16
                    color: "transparent"
                    border.width: card.look.edgeWidth
                    border.color: card.look.edge
                }
            }
            Accessible.name: card.modelData.label
            Accessible.description: card.modelData.version
            contentItem: ColumnLayout {
                spacing: 0
                ServiceLogoView {
                    Layout.alignment: Qt.AlignHCenter
                    logo: card.modelData.logo
                    logoScale: card.modelData.logoScale
                    generic: card.modelData.logoGeneric
                    tint: card.checked ? Theme.accent : Theme.text
                }
                Label {
                    objectName: "cardLabel"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    text: card.modelData.label
                    color: Theme.text
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                Label {
                    objectName: "cardVersion"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 2
                    text: card.modelData.version
                    color: Theme.secondaryText
                    font.family: Theme.monospaceFamily
                    font.pixelSize: 10
                    elide: Text.ElideMiddle
                }
            }
            SymbolImage {
                objectName: "cardSelectedBadge"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 6
                visible: card.checked
                name: "checkmark.circle.fill"
                color: Theme.accent
                size: 15
            }
        }
    }

    // The fades over the cut edges (a card half out of view dissolves into the sheet).
    Rectangle {
        objectName: "leadingFade"
        anchors.left: strip.left
        anchors.top: strip.top
        anchors.bottom: strip.bottom
        width: cardRow.fadeWidth
        visible: strip.visible && cardRow.leadingCut
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: cardRow.fadeColor }
            GradientStop { position: 1; color: Qt.rgba(cardRow.fadeColor.r, cardRow.fadeColor.g, cardRow.fadeColor.b, 0) }
        }
    }
    Rectangle {
        objectName: "trailingFade"
        anchors.right: strip.right
        anchors.top: strip.top
        anchors.bottom: strip.bottom
        width: cardRow.fadeWidth
        visible: strip.visible && cardRow.trailingCut
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(cardRow.fadeColor.r, cardRow.fadeColor.g, cardRow.fadeColor.b, 0) }
            GradientStop { position: 1; color: cardRow.fadeColor }
        }
    }

    RoundButton {
        objectName: "previousServices"
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 26
        icon.name: Symbols.iconName("chevron.left")
        icon.width: 11
        icon.height: 11
        icon.color: Theme.secondaryText
        display: AbstractButton.IconOnly
        visible: cardRow.leadingCut
        Accessible.name: qsTr("Previous services")
        onClicked: strip.positionViewAtIndex(cardRow.sheet.pageTarget(cardRow.stripMinX, cardRow.width, false), ListView.Beginning)
    }
    RoundButton {
        objectName: "moreServices"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 26
        icon.name: Symbols.iconName("chevron.right")
        icon.width: 11
        icon.height: 11
        icon.color: Theme.secondaryText
        display: AbstractButton.IconOnly
        visible: cardRow.trailingCut
        Accessible.name: qsTr("More services")
        onClicked: strip.positionViewAtIndex(cardRow.sheet.pageTarget(cardRow.stripMinX, cardRow.width, true), ListView.Beginning)
    }
}

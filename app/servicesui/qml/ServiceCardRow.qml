pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The catalogue's cards of the chosen category, scrolling sideways a page at a time.
Item {
    id: cardRow
    required property ServiceSheetModel sheet
    implicitHeight: 148
    readonly property real stripMinX: 20 - strip.contentX
    readonly property real stripMaxX: stripMinX + strip.contentWidth - 40
    readonly property bool leadingCut: sheet.leadingEdgeCut(stripMinX)
    readonly property bool trailingCut: sheet.trailingEdgeCut(stripMaxX, width)

    RowLayout {
        anchors.centerIn: parent
        visible: cardRow.sheet.cardsPlaceholder.length > 0
        spacing: 6
        BusyIndicator {
            visible: cardRow.sheet.cardsLoading
            running: visible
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
            width: 122
            height: 108
            checkable: true
            checked: modelData.selected
            onClicked: cardRow.sheet.selectCard(index)
            contentItem: ColumnLayout {
                spacing: 0
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: card.modelData.type.charAt(0).toUpperCase()
                    font.pixelSize: 22
                    color: Theme.secondaryText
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
        }
    }

    RoundButton {
        objectName: "previousServices"
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 26
        text: "‹"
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
        text: "›"
        visible: cardRow.trailingCut
        Accessible.name: qsTr("More services")
        onClicked: strip.positionViewAtIndex(cardRow.sheet.pageTarget(cardRow.stripMinX, cardRow.width, true), ListView.Beginning)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One site's card: its preview (made once the card is on screen), the agent badge, the
// linked-sites count, its address and the open button.
ColumnLayout {
    id: cardView
    objectName: "dashboardCard"
    property var card
    property var dashboard
    readonly property var hero: dashboard && card ? dashboard.hero(card.id) : null
    spacing: 10

    Rectangle {
        objectName: "cardPreviewArea"
        Layout.fillWidth: true
        // 16:9 of the card's width, which the section's grid sets.
        Layout.preferredHeight: cardView.width * 9 / 16
        radius: 12
        clip: true
        color: palette.base
        border.width: cardView.card && cardView.card.highlighted ? 2 : 0
        border.color: palette.highlight

        Loader {
            id: previewLoader
            anchors.fill: parent
            active: cardView.hero !== null && cardView.hero.isVisible
            sourceComponent: previewComponent
            // A new preview object is made each time the card comes on screen.
            onLoaded: previewLoader.item.preview = cardView.hero.preview
        }
        Component {
            id: previewComponent
            SitePreview {}
        }
        AgentActivityBadge {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            compact: true
            label: cardView.dashboard ? cardView.dashboard.agentRunningText : ""
            visible: cardView.card ? cardView.card.agentRunning : false
        }
        Label {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 8
            visible: cardView.card ? cardView.card.linkedCount > 0 : false
            text: cardView.card ? cardView.card.linkedCount : ""
        }
        TapHandler {
            onTapped: cardView.dashboard.inspectSite(cardView.card.id)
            onDoubleTapped: cardView.dashboard.openSite(cardView.card.id)
        }
        HoverHandler {
            id: previewHover
        }
        ToolTip.visible: previewHover.hovered
        ToolTip.text: cardView.dashboard ? cardView.dashboard.cardHelp : ""
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            objectName: "cardTitle"
            Layout.fillWidth: true
            text: cardView.card ? cardView.card.title : ""
            elide: Text.ElideRight
            font.bold: true
        }
        Button {
            objectName: "cardOpenButton"
            enabled: cardView.card ? cardView.card.canOpen : false
            text: cardView.dashboard ? cardView.dashboard.openTitle : ""
            Accessible.name: cardView.card ? cardView.card.openLabel : ""
            onClicked: cardView.dashboard.openSite(cardView.card.id)
        }
    }
    // The picture is made once the card has been on screen.
    onVisibleChanged: if (hero) hero.isVisible = visible
    Component.onCompleted: if (hero) hero.isVisible = visible
}

import QtQuick
import QtQuick.Controls

// The new-site composer's card on the dashboard, with its close button and focus ring.
Rectangle {
    id: card
    property var slot
    visible: slot ? slot.shown : false
    implicitHeight: visible ? (wizardLoader.status === Loader.Ready ? wizardLoader.implicitHeight : 120) : 0
    radius: 18
    color: palette.alternateBase
    border.width: slot && slot.highlighted ? 2 : 1
    border.color: slot && slot.highlighted ? Qt.rgba(0.976, 0.2, 0.169, 0.7) : Qt.rgba(0, 0, 0, 0.08)
    Behavior on border.width { NumberAnimation { duration: 200 } }

    // The wizard's own view, which the application registers; the card hosts it.
    Loader {
        id: wizardLoader
        objectName: "composerWizard"
        anchors.fill: parent
        Component.onCompleted: {
            if (card.slot && card.slot.wizardComponent.toString() !== "")
                setSource(card.slot.wizardComponent, {"wizard": card.slot.wizard, "host": card.slot})
        }
    }

    RoundButton {
        objectName: "composerClose"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: -8
        anchors.topMargin: -8
        width: 22
        height: 22
        text: "×"
        visible: card.slot ? card.slot.showsCloseButton : false
        ToolTip.visible: hovered
        ToolTip.text: card.slot ? card.slot.closeHelp : ""
        onClicked: card.slot.close()
    }
}

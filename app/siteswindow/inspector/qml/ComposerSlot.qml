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

    // The wizard's own view, which the application registers; the card hosts it while it
    // has a slot (the dashboard gives the slot to one card at a time: one view per wizard).
    property var hostedSlot: null
    function hostWizard() {
        if (card.slot === card.hostedSlot)
            return
        card.hostedSlot = card.slot
        if (card.slot && card.slot.wizardComponent.toString() !== "")
            wizardLoader.setSource(card.slot.wizardComponent, {"wizard": card.slot.wizard, "host": card.slot})
        else
            wizardLoader.source = ""
    }
    onSlotChanged: hostWizard()
    Component.onCompleted: hostWizard()

    Loader {
        id: wizardLoader
        objectName: "composerWizard"
        anchors.fill: parent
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

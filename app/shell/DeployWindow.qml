import QtQuick
import QtQuick.Window
import Zenk.Cloud

// The deploy popover for one site, in a window of its own.
Window {
    id: window
    required property CloudDeployPopoverModel model
    width: popover.implicitWidth
    height: popover.implicitHeight
    flags: Qt.Dialog

    CloudDeployPopover {
        id: popover
        anchors.fill: parent
        model: window.model
    }
}

import QtQuick
import QtQuick.Window
import Zenk.Tunnel

// The share popover for one site, in a window of its own.
Window {
    id: window
    required property LantaroSharePopoverModel model
    width: popover.implicitWidth
    height: popover.implicitHeight
    flags: Qt.Dialog

    LantaroSharePopover {
        id: popover
        anchors.fill: parent
        model: window.model
    }
}

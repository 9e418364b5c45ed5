import QtQuick
import QtQuick.Controls
import Zenk.Shell
import Zenk.Ui

// One of the application's windows. The application creates it once, sets its title
// and sizes, and places the window's content (its screen, or a page naming what is
// missing) inside it.
ApplicationWindow {
    id: window
    required property ApiAvailabilityModel apiAvailability
    required property HelperAlertModel helperAlert
    // The tray's menu, where the desktop has no tray (the Applications window only).
    property var statusMenu: null
    color: Theme.windowBackground
    visible: false

    menuBar: ToolBar {
        objectName: "statusMenuBar"
        visible: !!window.statusMenu
        height: visible ? implicitHeight : 0
        ToolButton {
            id: statusMenuButton
            objectName: "statusMenuButton"
            text: "Zenk"
            onClicked: {
                const corner = statusMenuButton.mapToGlobal(0, statusMenuButton.height)
                window.statusMenu.popupMenu(corner.x, corner.y)
            }
        }
    }

    header: Column {
        ApiUnavailableBanner {
            width: parent.width
            availability: window.apiAvailability
        }
        HelperLostBanner {
            width: parent.width
            alert: window.helperAlert
        }
    }
}

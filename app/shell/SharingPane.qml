import QtQuick
import Zenk.Tunnel
import Zenk.Sharing

// The Sharing pane of the settings window over the application's model; the account and
// its choices are read again each time the pane opens.
LantaroScreen {
    model: SharingPanes.screen
    Component.onCompleted: SharingPanes.screen.loadConfiguration()
}

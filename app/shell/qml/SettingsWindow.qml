import QtQuick
import QtQuick.Controls
import Zenk.Settings
import Zenk.Settings.Views
import Zenk.Shell
import Zenk.Ui

// The settings window: the selected pane's page inside the settings feature's page frame.
ApplicationWindow {
    id: window
    required property SettingsWindowModel model
    required property ApiAvailabilityModel apiAvailability
    color: Theme.windowBackground
    visible: false

    header: ApiUnavailableBanner {
        width: window.width
        availability: window.apiAvailability
    }

    SettingsPageView {
        objectName: "settingsPage"
        anchors.fill: parent
        model: window.model
    }
}

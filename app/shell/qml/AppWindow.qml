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
    color: Theme.windowBackground
    visible: false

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

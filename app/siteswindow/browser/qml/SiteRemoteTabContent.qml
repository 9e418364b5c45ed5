import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// A linked remote site's tab: its error or the wiring fault above, then the loading
// indicator or the view that its service registered, made again for each loaded site.
Item {
    id: area
    objectName: "siteRemoteTabContent"
    required property SiteRemoteTabsModel model

    // Loaded once made, and again each time the shown site is replaced.
    LoaderRequest {
        loader: remoteLoader
        request: area.model.shownRequest
        source: area.model.component
        properties: ({"model": area.model.model})
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "remoteTabMessage"
            Layout.fillWidth: true
            Layout.margins: Theme.padding
            visible: area.model.message !== ""
            text: area.model.message
            wrapMode: Text.Wrap
            color: area.model.state === "unregistered" ? Theme.secondaryText : Theme.destructive
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ActivityIndicator {
                objectName: "remoteTabLoading"
                anchors.centerIn: parent
                active: area.model.state === "loading"
            }
            Loader {
                id: remoteLoader
                objectName: "remoteTabLoader"
                anchors.fill: parent
            }
        }
    }
}

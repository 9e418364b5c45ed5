import QtQuick
import QtQuick.Controls
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified

// The selected site's tabs above the inspector: "General" and one per linked remote
// site. The model says which is selected; a click asks it to select another.
Flow {
    id: bar
    objectName: "siteRemoteTabBar"
    required property SiteRemoteTabsModel model
    spacing: 4
    padding: 8

    Repeater {
        model: bar.model.tabs
        delegate: Button {
            required property var modelData
            required property int index
            objectName: "siteTab_" + index
            text: modelData.title
            flat: !modelData.selected
            highlighted: modelData.selected
            Accessible.role: Accessible.PageTab
            onClicked: bar.model.select(index)
        }
    }
}

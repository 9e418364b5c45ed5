import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The inspector column: the opening placeholder, the site's inspector or the empty state,
// as the inspector model says. The sites window sets the model and binds the site.
Item {
    id: root
    objectName: "siteInspector"
    property var model
    property string siteName
    property string sitePath

    onSiteNameChanged: if (root.model) root.model.siteName = root.siteName
    onSitePathChanged: if (root.model) root.model.sitePath = root.sitePath
    onModelChanged: if (root.model) {
        root.model.siteName = root.siteName
        root.model.sitePath = root.sitePath
    }

    implicitWidth: 450
    implicitHeight: 680

    ColumnLayout {
        objectName: "inspectorEmptyState"
        anchors.centerIn: parent
        width: parent.width
        spacing: 10
        visible: root.model !== undefined && root.model !== null && root.model.state === "empty"
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "▭"
            font.pixelSize: 28
            opacity: 0.6
        }
        Label {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            text: root.model ? root.model.emptyTitle : ""
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: root.model ? root.model.emptyText : ""
            opacity: 0.7
            font.pixelSize: Theme.captionFontSize
        }
    }

    SiteInspectorOpening {
        anchors.fill: parent
        visible: root.model !== undefined && root.model !== null && root.model.state === "opening"
        url: root.model ? root.model.openingUrl : ""
        path: root.model ? root.model.openingPath : ""
    }

    Loader {
        id: content
        anchors.fill: parent
        active: root.model !== undefined && root.model !== null && root.model.state === "site"
        sourceComponent: contentComponent
        // The column's model stays the same for the life of the window.
        onLoaded: content.item.inspector = root.model
    }
    Component {
        id: contentComponent
        SiteInspectorContent {}
    }
}

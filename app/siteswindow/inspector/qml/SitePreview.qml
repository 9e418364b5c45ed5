import QtQuick
import QtQuick.Controls
import Zenk.Ui
import Zenk.SitesWindow.Inspector

// A site's picture: the captured preview, a loading placeholder, or the driver or static
// thumbnail with the reason there is no preview, and the regenerate button on hover when
// the model allows it.
Rectangle {
    id: frame
    property var preview
    color: palette.base
    clip: true


    SitePreviewImage {
        objectName: "previewImage"
        anchors.fill: parent
        preview: frame.preview
        visible: frame.preview ? frame.preview.picture === "image" : false
    }
    ActivityIndicator {
        objectName: "previewSpinner"
        anchors.centerIn: parent
        active: frame.preview ? frame.preview.picture === "placeholder" : false
    }
    Column {
        anchors.centerIn: parent
        spacing: 8
        visible: frame.preview ? (frame.preview.picture === "driver" || frame.preview.picture === "static") : false
        ActivityIndicator {
            objectName: "previewSpinner"
            active: frame.preview ? frame.preview.picture === "driver" && frame.preview.driverLoading : false
        }
        Label {
            objectName: "driverCaption"
            anchors.horizontalCenter: parent.horizontalCenter
            text: frame.preview ? frame.preview.caption : ""
            font.pixelSize: Theme.caption2FontSize
            opacity: 0.7
        }
        Label {
            objectName: "previewReason"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, frame.width - 24)
            visible: text.length > 0
            text: frame.preview ? frame.preview.reason : ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            // Long enough for an address problem's whole sentence, its fix included.
            maximumLineCount: 5
            elide: Text.ElideRight
            font.pixelSize: Theme.caption2FontSize
            opacity: 0.6
        }
    }
    HoverHandler {
        onHoveredChanged: if (frame.preview) frame.preview.hovering = hovered
    }
    RoundButton {
        objectName: "regenerateButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        width: 28
        height: 28
        text: "↻"
        visible: frame.preview ? frame.preview.showsRefreshButton : false
        enabled: frame.preview ? !frame.preview.isLoadingPreview : false
        opacity: frame.preview ? frame.preview.refreshOpacity : 1
        ToolTip.visible: hovered
        ToolTip.text: frame.preview ? frame.preview.refreshHelp : ""
        onClicked: frame.preview.regenerate()
    }
}

import QtQuick
import QtQuick.Controls
import Zenk.Ui
import Zenk.Integrations

// The captured picture of the web page at `urlString`; the caller sets its size and
// clips it. While the picture loads a spinner, without one the address.
Rectangle {
    id: view
    objectName: "urlSitePreview"
    property string urlString
    readonly property URLSitePreviewModel preview: previewModel
    color: palette.base
    border.color: palette.mid

    URLSitePreviewModel {
        id: previewModel
        urlString: view.urlString
    }
    URLSitePreviewImage {
        objectName: "previewImage"
        anchors.fill: parent
        preview: previewModel
        visible: previewModel.hasPreviewImage
    }
    ActivityIndicator {
        anchors.centerIn: parent
        active: previewModel.isLoadingPreview
    }
    Label {
        objectName: "previewCaption"
        anchors.fill: parent
        anchors.margins: 8
        visible: !previewModel.hasPreviewImage && !previewModel.isLoadingPreview
        text: previewModel.caption
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: palette.placeholderText
    }
}

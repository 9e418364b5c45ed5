import QtQuick
import QtQuick.Controls
import Zenk.Logs

// The log window: 1000 × 800, its toolbar (sidebar and refresh buttons, the search field)
// and the viewer below. Closing hides it; the controller shows it again.
ApplicationWindow {
    id: window
    required property LogWindowModel model

    width: 1000
    height: 800
    minimumWidth: 1000
    minimumHeight: 800
    title: model.title

    header: ToolBar {
        LogViewerToolbarView {
            anchors.fill: parent
            model: window.model
        }
    }

    LogViewerView {
        anchors.fill: parent
        model: window.model
    }
}

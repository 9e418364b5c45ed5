import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.LogsWindow

// What the log window holds: its toolbar (sidebar and refresh buttons, the search field)
// over the viewer. Each time the window appears the sites with logs are looked up again;
// hiding it ends the following of the file (the application asks for it again when it
// shows the window).
Rectangle {
    id: content
    required property LogWindowModel model
    color: Theme.windowBackground

    readonly property bool windowVisible: Window.window ? Window.window.visible : false
    onWindowVisibleChanged: {
        if (windowVisible) {
            content.model.shown()
            // The window's keys act whatever was clicked last, unless a text field has
            // the focus: the viewer holds it from the start.
            viewer.forceActiveFocus()
        } else {
            content.model.closed()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            LogViewerToolbarView {
                anchors.fill: parent
                model: content.model
            }
        }
        LogViewerView {
            id: viewer
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: content.model
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The Shortcuts pane: the eight shortcuts, each with a recorder. Clicking a recorder and
// pressing a combination stores it; Backspace or Delete while recording clears it.
ColumnLayout {
    id: pane
    readonly property ShortcutsModel model: SettingsPanes.shortcuts
    spacing: 12

    Component.onCompleted: pane.model.shown()

    Label { text: "Available Shortcuts"; color: Theme.text }

    // Without the desktop's binding: where the combinations work, and the commands the
    // desktop's own keyboard settings bind instead.
    Label {
        objectName: "shortcutsDesktopNote"
        visible: !pane.model.desktopBindsShortcuts
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: pane.model.desktopNote
        color: Theme.secondaryText
    }

    Rectangle {
        objectName: "shortcutsTable"
        Layout.fillWidth: true
        Layout.preferredHeight: pane.model.desktopBindsShortcuts ? 320 : 8 * 52 + 30
        radius: 8
        color: Theme.contentBackground
        border.width: 1
        border.color: Qt.rgba(0.5, 0.5, 0.5, 0.12)
        clip: true

        // The column titles stand above the list, not in its header: a bound component
        // (this file's pragma) cannot be made in the context a list view gives its header.
        RowLayout {
            id: columnTitles
            objectName: "shortcutsHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 6
            // Laid out as the rows below: the type column gives way in a narrow window, the
            // recorder keeps its width.
            Label { Layout.fillWidth: true; Layout.maximumWidth: 360; text: "Type"; color: Theme.secondaryText; font.pixelSize: 11 }
            Label { Layout.preferredWidth: 160; text: "Shortcut"; color: Theme.secondaryText; font.pixelSize: 11 }
        }

        ListView {
            objectName: "shortcutsList"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: columnTitles.bottom
            anchors.bottom: parent.bottom
            anchors.margins: 6
            clip: true
            model: pane.model
            delegate: RowLayout {
                id: shortcutRow
                required property int index
                required property string label
                required property string name
                required property string combination
                required property string command
                width: ListView.view.width
                height: pane.model.desktopBindsShortcuts ? 36 : 52
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 360
                    Layout.maximumWidth: 360
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: shortcutRow.label
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    TextEdit {
                        objectName: "command_" + shortcutRow.name
                        visible: !pane.model.desktopBindsShortcuts
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        text: shortcutRow.command
                        color: Theme.secondaryText
                        font.family: "monospace"
                        font.pixelSize: 11
                    }
                }
                Button {
                    id: recorder
                    objectName: "recorder_" + shortcutRow.name
                    property bool recording: false
                    implicitWidth: 160
                    checkable: false
                    text: recorder.recording ? "Type shortcut…"
                                             : (shortcutRow.combination.length > 0 ? shortcutRow.combination
                                                                                   : "Record Shortcut")
                    onClicked: {
                        recorder.recording = true
                        recorder.forceActiveFocus()
                    }
                    onActiveFocusChanged: if (!activeFocus) recorder.recording = false
                    Keys.onPressed: event => {
                        if (!recorder.recording)
                            return
                        event.accepted = true
                        if (event.key === Qt.Key_Escape) {
                            recorder.recording = false
                        } else if (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete) {
                            pane.model.clear(shortcutRow.index)
                            recorder.recording = false
                        } else if (pane.model.recordKey(shortcutRow.index, event.key, event.modifiers)) {
                            recorder.recording = false
                        }
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }
}

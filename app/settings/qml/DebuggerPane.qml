import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The Debugger pane: breakpoint detection and the collected profiler data.
ColumnLayout {
    id: pane
    readonly property DebuggerSettingsModel model: SettingsPanes.debugger
    spacing: 20

    Component.onCompleted: pane.model.shown()

    SettingsSectionPanel {
        Label {
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            wrapMode: Text.WordWrap
            color: Theme.text
            text: "Instead of slowing down your application with debug extensions, Zenk activates Xdebug on-demand. "
                  + "It detects if you use the Xdebug browser extension or use PHPStorm breakpoints."
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "debuggerBreakpoints"
            label: "Detect Breakpoints Automatically:"
            helpText: "Zenk can automatically detect your PHPStorm/IntelliJ breakpoints and enable Xdebug on-demand for you."
            Switch {
                objectName: "breakpointSwitch"
                checked: pane.model.detectBreakpoints
                onToggled: pane.model.detectBreakpoints = checked
            }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "debuggerProfiler"
            label: "Collected Profiler Data"
            helpText: pane.model.clearMessage
            Button { objectName: "clearProfiler"; text: "Clear"; onClicked: pane.model.clearProfilerData() }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Button { text: "Learn more about Xdebug"; onClicked: pane.model.learnAboutXdebug() }
        Item { Layout.fillWidth: true }
        Button { text: "Learn more about the Profiler"; onClicked: pane.model.learnAboutProfiler() }
    }
}

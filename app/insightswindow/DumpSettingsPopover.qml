import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.InsightsWindow

// The settings popover of the Insights toolbar.
Popup {
    id: popover
    required property DumpToolbarModel toolbar
    padding: 12

    ColumnLayout {
        width: Math.max(320, implicitWidth)
        spacing: 6

        Switch {
            objectName: "preserveToggle"
            text: "Keep entries from earlier requests"
            checked: popover.toolbar.preservePayloads
            ToolTip.visible: hovered
            ToolTip.text: "Off, each new request clears this window and Zenk Studio's Insights tab."
            onToggled: popover.toolbar.preservePayloads = checked
        }
        MenuSeparator { Layout.fillWidth: true }
        Label { text: "Show in this window"; font.pointSize: 9; opacity: 0.7 }
        Switch {
            objectName: "kind_0"
            text: "Dumps"
            checked: popover.toolbar.kindsShown[0]
            onToggled: popover.toolbar.setKindShown(0, checked)
        }
        Switch {
            objectName: "kind_1"
            text: "Queries"
            checked: popover.toolbar.kindsShown[1]
            onToggled: popover.toolbar.setKindShown(1, checked)
        }
        ColumnLayout {
            visible: popover.toolbar.queryDurationShown
            Layout.leftMargin: 20
            spacing: 2
            Slider {
                objectName: "queryDuration"
                from: 0
                to: 3
                stepSize: 0.1
                value: popover.toolbar.minimumQueryDuration
                onMoved: popover.toolbar.minimumQueryDuration = value
            }
            Label { objectName: "queryDurationText"; text: popover.toolbar.queryDurationText; font.pointSize: 9; opacity: 0.7 }
        }
        Switch {
            objectName: "kind_2"
            text: "Jobs"
            checked: popover.toolbar.kindsShown[2]
            onToggled: popover.toolbar.setKindShown(2, checked)
        }
        Switch {
            objectName: "kind_3"
            text: "Outgoing HTTP"
            checked: popover.toolbar.kindsShown[3]
            onToggled: popover.toolbar.setKindShown(3, checked)
        }
        Switch {
            objectName: "kind_4"
            text: "Logs"
            checked: popover.toolbar.kindsShown[4]
            onToggled: popover.toolbar.setKindShown(4, checked)
        }
        Switch {
            objectName: "kind_5"
            text: "Cache"
            checked: popover.toolbar.kindsShown[5]
            onToggled: popover.toolbar.setKindShown(5, checked)
        }
        MenuSeparator { Layout.fillWidth: true }
        Label { text: "Show in your app"; font.pointSize: 9; opacity: 0.7 }
        Switch {
            text: "<code>dump()</code> output in the page and terminal"
            checked: popover.toolbar.showDumpsInPage
            ToolTip.visible: hovered
            ToolTip.text: "While Zenk captures runtime context, dump() output only goes to Zenk. Turn this on to also show it in the page or terminal. dd() always shows in both."
            onToggled: popover.toolbar.showDumpsInPage = checked
        }
        MenuSeparator { Layout.fillWidth: true }
        RowLayout {
            spacing: 4
            Label { text: popover.toolbar.runtimeContextText; font.pointSize: 9; opacity: 0.7 }
            Button {
                flat: true
                text: "AI Settings…"
                font.pointSize: 9
                onClicked: popover.toolbar.openAiSettings()
            }
        }
    }
}

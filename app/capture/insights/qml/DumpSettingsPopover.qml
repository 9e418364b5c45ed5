import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Insights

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
        Repeater {
            model: popover.toolbar.kindLabels
            delegate: ColumnLayout {
                id: kind
                required property string modelData
                required property int index
                spacing: 2
                Switch {
                    text: kind.modelData
                    checked: popover.toolbar.kindShown(kind.index)
                    onToggled: popover.toolbar.setKindShown(kind.index, checked)
                }
                ColumnLayout {
                    visible: kind.index === 1 && popover.toolbar.queryDurationShown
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
            }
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

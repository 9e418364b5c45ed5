import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// Every shared component on one page, with what they report recorded in properties the
// test reads.
Rectangle {
    id: gallery
    width: 1100
    height: 1000
    color: Theme.windowBackground

    required property SegmentedPickerModel pickerModel
    property bool sectionExpanded: false
    property string lastPerformed
    property string lastColor
    property string lastKey
    property bool searchFocused: false
    property string searchText
    property int rightClicks: 0
    property int commits: 0
    property string logText: "[2026-03-01 10:00:00] local.ERROR: boom\n#0 /srv/site/public/index.php(123): handle()\n#1 {main}"

    Row {
        x: 12
        y: 12
        spacing: 16

        Column {
            width: 360
            spacing: 10

            InspectorSection {
                objectName: "section"
                width: parent.width
                InspectorDisclosureHeading {
                    objectName: "heading"
                    title: "Services"
                    count: 3
                    isExpanded: gallery.sectionExpanded
                    onExpandToggled: expanded => gallery.sectionExpanded = expanded
                }
                InspectorSectionHeading { title: "General" }
                InspectorToggleRow { Layout.fillWidth: true; title: "Secure with a very long title that wraps"; isOn: true }
                InspectorPickerRow {
                    Layout.fillWidth: true
                    title: "PHP"
                    ComboBox { model: ["8.4", "8.2"] }
                }
                InspectorDescribedRow {
                    Layout.fillWidth: true
                    title: "Isolate"
                    description: "Serve this site with its own PHP version, independent of the global one."
                    Switch {}
                }
                InspectorActionButton { Layout.fillWidth: true; title: "Open in a very long named application"; systemImage: "folder" }
                InspectorUnavailableView {
                    Layout.fillWidth: true
                    symbol: "exclamationmark.triangle"
                    title: "No services"
                    message: "Nothing is running for this site."
                }
                InspectorQuickActionRow {
                    objectName: "quickActions"
                    Layout.fillWidth: true
                    onPerformed: raw => gallery.lastPerformed = raw
                }
            }

            CustomSegmentedPicker {
                objectName: "picker"
                model: gallery.pickerModel
            }
            ColorPickerMenu {
                objectName: "palette"
                onPicked: name => gallery.lastColor = name
            }
            Rectangle {
                objectName: "rightClickTarget"
                width: 120
                height: 30
                color: Theme.controlBackground
                Label { anchors.centerIn: parent; text: "right click" }
                RightClickable { onRightClicked: gallery.rightClicks += 1 }
            }
            SearchField { objectName: "plainSearch"; width: 200; search: "abc" }
            ToolbarSearchField {
                objectName: "toolbarSearch"
                width: 200
                hasFocusBinding: true
                isFocused: gallery.searchFocused
                onFocusFlagChanged: focused => gallery.searchFocused = focused
                onSearchEdited: text => gallery.searchText = text
            }
            FocusableTextField {
                objectName: "aliasField"
                width: 200
                placeholder: "Alias"
                stripWhitespaces: true
                onCommitted: gallery.commits += 1
            }
        }

        Column {
            width: 700
            spacing: 10

            LogTextView {
                objectName: "logView"
                width: parent.width
                height: 140
                text: gallery.logText
                options: LogTextController.ShowLineNumbers
            }
            KeyboardHandlingView {
                objectName: "keyboardView"
                width: 200
                height: 24
                onKeyDown: (key, text) => gallery.lastKey = text
                Label { text: "keys: " + gallery.lastKey }
            }
            SourceView {
                objectName: "sourceView"
                width: parent.width
                height: 80
                sourceCode: "<b>Tom & Jerry</b>"
            }
            GemSmokeHeroView {
                objectName: "hero"
                width: 700
                height: 300
            }
        }
    }
}

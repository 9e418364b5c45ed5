import QtQuick
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// One limit of the PHP pane: the row with its field for every installed version at once
// and, expanded, a row per installed version with its own field.
//   objectName: the search anchor; upload: the upload size, else the memory limit
ColumnLayout {
    id: limit
    required property PhpLimitsModel model
    required property bool upload
    property string label
    property string helpText
    Layout.fillWidth: true
    spacing: Theme.spacing

    RowLayout {
        Layout.fillWidth: true
        SettingsDisclosureRow {
            id: disclosure
            objectName: limit.objectName + "Disclosure"
            Layout.alignment: Qt.AlignTop
            label: limit.label
            helpText: limit.helpText
        }
        PhpLimitTextField {
            objectName: limit.objectName + "Field"
            Layout.alignment: Qt.AlignTop
            field: limit.upload ? limit.model.upload : limit.model.memory
            placeholder: limit.upload ? limit.model.uploadPlaceholder : limit.model.memoryPlaceholder
        }
    }
    Repeater {
        // Each version's row carries its field and its object name.
        model: disclosure.isExpanded
               ? Array.from(limit.model.versions, version => ({
                   version: version,
                   name: limit.objectName + "_" + version,
                   field: limit.upload ? limit.model.uploadOf(version) : limit.model.memoryOf(version)
               }))
               : []
        delegate: ColumnLayout {
            id: versionRow
            required property var modelData
            Layout.fillWidth: true
            SettingsDivider {}
            SettingsHorizontalRow {
                objectName: versionRow.modelData.name
                label: versionRow.modelData.version
                PhpLimitTextField {
                    objectName: "field"
                    field: versionRow.modelData.field
                }
            }
        }
    }
}

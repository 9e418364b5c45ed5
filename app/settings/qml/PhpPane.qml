import QtQuick
import QtQuick.Layouts
import Zenk.Settings

// The PHP pane: the PHP versions with their actions, the update notifications and the
// framework installer (once the application handed their model over), then the memory
// limit and the maximum upload size, for every installed version at once or, expanded,
// per version. The limits are read again each time the pane is shown.
ColumnLayout {
    id: pane
    readonly property PhpLimitsModel model: RuntimePanes.php
    spacing: 20

    Component.onCompleted: pane.model.load()

    SettingsIntroCard {
        objectName: "phpIntro"
        title: "PHP"
        description: "Install and switch between PHP versions, and manage the PHP configuration used across your sites."
        assetName: "PHPIcon"
        gradientTop: "#505D91"
        gradientBottom: "#505D91"
    }

    Loader {
        objectName: "phpVersionsSection"
        Layout.fillWidth: true
        active: RuntimePanes.phpSettings !== null
        visible: active
        sourceComponent: PhpVersionsSection {
            model: RuntimePanes.phpSettings
        }
    }

    SettingsSectionPanel {
        PhpLimitRow {
            objectName: "phpUploadSize"
            model: pane.model
            upload: true
            label: "Max File Upload Size:"
            helpText: "Configure the maximum file size that PHP will accept as file uploads (in MB)."
        }
        SettingsDivider {}
        PhpLimitRow {
            objectName: "phpMemoryLimit"
            model: pane.model
            upload: false
            label: "Memory Limit:"
            helpText: "Configure the maximum amount of memory your PHP scripts may consume (in MB). -1 for unlimited."
        }
    }
}

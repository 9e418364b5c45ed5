import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Onboarding
import Zenk.Ui

// The sites folder step: the default folder or one of the user's own, how many projects
// it already holds, and Continue.
Item {
    id: view
    required property SitesPathModel model

    ColumnLayout {
        anchors.centerIn: parent
        width: view.width - 100
        spacing: 0

        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            text: "Choose Your Sites Folder"
            color: OnboardingTheme.text
            font.pixelSize: 60
            font.weight: Font.Bold
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(700, view.width - 100)
            Layout.bottomMargin: 30
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            text: "Select a folder where your PHP projects will be automatically served. All projects in this folder will be accessible via <code>&lt;directory-name&gt;.test</code>."
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 16
            font.weight: Font.Light
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 600
            Layout.maximumWidth: 600
            spacing: 20

            SitesPathCard {
                objectName: "defaultFolderCard"
                Layout.fillWidth: true
                selected: view.model.useDefaultPath
                title: "Use default folder"
                onTapped: view.model.selectDefaultFolder()
                Label {
                    text: "~/Zenk"
                    font.family: OnboardingTheme.codeFont
                    font.pixelSize: 14
                    color: OnboardingTheme.secondaryGrey
                }
                Label {
                    text: "Recommended for new users"
                    font.pixelSize: 14
                    color: OnboardingTheme.secondaryGrey
                }
            }
            SitesPathCard {
                objectName: "customFolderCard"
                Layout.fillWidth: true
                selected: !view.model.useDefaultPath
                title: "Choose custom folder"
                onTapped: view.model.selectCustomFolder()
                Label {
                    visible: view.model.useDefaultPath
                    text: "Select your own project folder"
                    font.pixelSize: 14
                    color: OnboardingTheme.secondaryGrey
                }
                RowLayout {
                    visible: !view.model.useDefaultPath
                    Layout.fillWidth: true
                    Layout.topMargin: 5
                    Label {
                        objectName: "customFolderText"
                        Layout.fillWidth: true
                        text: view.model.folderText
                        elide: Text.ElideMiddle
                        font.family: OnboardingTheme.codeFont
                        font.pixelSize: 14
                        color: OnboardingTheme.secondaryGrey
                    }
                    Button {
                        text: "Browse..."
                        onClicked: view.model.chooseFolder()
                    }
                }
                RowLayout {
                    visible: !view.model.useDefaultPath && view.model.showsStatusRow && view.model.statusText !== ""
                    spacing: 4
                    ActivityIndicator {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        active: view.model.isDetectingSites
                    }
                    Label {
                        objectName: "detectedSitesText"
                        text: view.model.statusText
                        font.pixelSize: 13
                        color: OnboardingTheme.secondaryGrey
                    }
                }
            }
        }
        CustomButton {
            objectName: "sitesPathContinue"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 30
            text: "Continue  →"
            onClicked: view.model.continueTapped()
        }
    }
}

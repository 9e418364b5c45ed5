import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.InsightsWindow
import Zenk.Ui

// The Insights window: its toolbar, the kind picker, and the page or an empty state.
// Lays out and binds; every rule is the model's.
Item {
    id: root
    required property DumpsWindowModel model
    // The web view of the page, once there was something to show.
    readonly property QtObject pageView: pageLoader.item
    implicitWidth: 900
    implicitHeight: 600

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        DumpToolbar {
            Layout.fillWidth: true
            toolbar: root.model.toolbar
            controller: root.model.controller
        }

        Item {
            id: strip
            Layout.fillWidth: true
            Layout.preferredHeight: 25
            CustomSegmentedPicker {
                objectName: "kindPicker"
                visible: root.model.body.showsPicker(strip.width)
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                model: root.model.body.picker
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        // The request insights' findings, above the captured activity they come from.
        ColumnLayout {
            objectName: "findings"
            visible: root.model.body.findings.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 4
            Label {
                objectName: "findingsTitle"
                text: root.model.body.findingsTitle
                font.bold: true
            }
            ListView {
                objectName: "findingsList"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 150)
                clip: true
                model: root.model.body.findings
                delegate: Column {
                    id: finding
                    required property var modelData
                    width: ListView.view.width
                    bottomPadding: 4
                    Label {
                        objectName: "findingTitle"
                        width: finding.width
                        text: finding.modelData.title
                        elide: Text.ElideRight
                        color: finding.modelData.error ? Theme.alertRed : palette.windowText
                    }
                    Label {
                        width: finding.width
                        text: finding.modelData.detail
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        color: Theme.secondaryText
                    }
                }
            }
        }
        Rectangle {
            visible: root.model.body.findings.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            DumpsEmptyState {
                objectName: "emptyState"
                anchors.fill: parent
                visible: root.model.body.content !== "page"
                message: root.model.body.message
                buttonTitle: root.model.body.buttonTitle
                onPressed: root.model.body.pressEmptyStateButton()
            }

            // The web view is made the first time there is something to show.
            Loader {
                id: pageLoader
                objectName: "pageLoader"
                anchors.fill: parent
                visible: root.model.body.content === "page"
                // Turns true the first time the loader is shown and stays so: the page is
                // made once. Loaded by URL, so that the web engine's module is imported
                // only when a page is shown.
                property bool wanted
                Binding {
                    target: pageLoader
                    property: "wanted"
                    value: true
                    when: pageLoader.visible
                    restoreMode: Binding.RestoreNone
                }
                onWantedChanged: pageLoader.setSource(Qt.resolvedUrl("DumpWebView.qml"), { page: root.model.page })
            }
        }
    }
}

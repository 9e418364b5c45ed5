import QtQuick
import QtQuick.Layouts
import Zenk.Ui
import Zenk.WhatsNew

// The tour's Studio step: the header and the Studio switch on the left, the Studio
// picture on the right, in colour while Studio is kept and faded to grey while not.
Item {
    id: view
    required property WhatsNewFlowModel flow
    readonly property var page: WhatsNewTexts.devtoolsPage()

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        spacing: 70
        ColumnLayout {
            Layout.preferredWidth: 360
            Layout.maximumWidth: 360
            Layout.alignment: Qt.AlignVCenter
            spacing: 22
            WhatsNewStepHeader {
                Layout.fillWidth: true
                badge: view.page.badge
                title: view.page.title
                description: view.page.description
            }
            StudioChoicePanel {
                Layout.fillWidth: true
                keepStudio: view.flow.keepStudio
                onToggled: (on) => view.flow.keepStudio = on
            }
        }
        WhatsNewDevtoolsSiteMock {
            objectName: "studioMock"
            Layout.preferredWidth: 520
            Layout.preferredHeight: 380
            Layout.alignment: Qt.AlignVCenter
            saturation: view.flow.studioMockSaturation
            opacity: view.flow.studioMockOpacity
            Behavior on saturation { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        }
    }
}

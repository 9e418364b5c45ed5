import QtQuick
import QtQuick.Layouts
import Zenk.Ui
import Zenk.WhatsNew

// The applications step: the cards and, under the header, the panel switch (written at
// once).
WhatsNewCardsView {
    id: view
    required property WhatsNewFlowModel flow
    page: WhatsNewTexts.applicationsPage()

    WhatsNewTogglePanel {
        objectName: "dockToggle"
        Layout.fillWidth: true
        title: view.page.toggleTitle
        subtitle: view.page.toggleSubtitle
        isOn: view.flow.showDockIcon
        switchName: "dockSwitch"
        onToggled: (on) => view.flow.showDockIcon = on
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// What the sites window holds: the toolbar over the sidebar (when shown), the browser
// or the dashboard, and the inspector column with the site's information at its end.
// Each time the window appears the sites reload; when it disappears the search clears.
Rectangle {
    id: content
    objectName: "sitesWindowContent"
    required property SitesWindowModel model
    color: Theme.windowBackground

    readonly property bool windowVisible: Window.window ? Window.window.visible : false
    onWindowVisibleChanged: {
        if (windowVisible)
            content.model.shown()
        else
            content.model.hidden()
    }

    Binding {
        target: content.Window.window
        property: "title"
        value: content.model.title
        when: content.Window.window !== null
    }

    WindowClosingWatch { window: content.Window.window; onClosing: content.model.windowWillClose() }

    // A Keys handler gets the key unaccepted: the model's answer is whether it was used.
    Keys.onPressed: (event) => event.accepted = content.model.handleFindShortcut(event.key, event.modifiers)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SitesToolbar {
            id: toolbar
            Layout.fillWidth: true
            model: content.model
        }

        // While the sites' names do not reach this computer: why, and the fix.
        Pane {
            id: localDomainBanner
            objectName: "localDomainBanner"
            Layout.fillWidth: true
            visible: content.model.localDomainProblem
            padding: Theme.spacing
            background: Rectangle { color: Theme.alertRed; opacity: 0.15 }
            ColumnLayout {
                width: localDomainBanner.availableWidth
                spacing: 2
                Label {
                    objectName: "localDomainStatus"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: Theme.text
                    text: content.model.localDomainStatusLine
                }
                Label {
                    objectName: "localDomainDetail"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    text: content.model.localDomainDetail
                }
            }
        }

        RowLayout {
            id: sidebarRow
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            // Qt 6.4's nested layouts can drop the relayout that showing the sidebar asks
            // for when the window's size changes before the next polish: the sidebar then
            // stays zero pixels high until the next resize. A row whose sidebar does not
            // fill it lays itself out again.
            onHeightChanged: fitSidebar.restart()
            Timer {
                id: fitSidebar
                interval: 0
                onTriggered: {
                    if (sidebarView.visible && sidebarView.height !== sidebarRow.height)
                        sidebarRow.ensurePolished()
                }
            }

            SitesSidebarView {
                id: sidebarView
                objectName: "sitesSidebar"
                visible: content.model.sidebarVisible
                onVisibleChanged: fitSidebar.restart()
                Layout.preferredWidth: 220
                Layout.minimumWidth: 180
                Layout.fillHeight: true
                model: content.model.sidebar
            }

            // The dashboard (its cards, or in its list layout only its composer over the
            // browser), or the browser alone.
            ColumnLayout {
                id: place
                readonly property bool dashboardListed: content.model.dashboardLayout === "list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                // Made in steps between frames: the window shows (and the application
                // answers) while the cards are being made.
                Loader {
                    id: dashboardLoader
                    objectName: "dashboardLoader"
                    asynchronous: true
                    Layout.fillWidth: true
                    Layout.fillHeight: !place.dashboardListed
                    Layout.preferredHeight: place.dashboardListed ? dashboardLoader.implicitHeight : -1
                    visible: !content.model.showsBrowser && content.model.hasDashboard
                    Component.onCompleted: {
                        if (content.model.hasDashboard)
                            setSource(content.model.dashboardComponent,
                                      {"model": content.model.dashboardModel, "layout": content.model.dashboardLayout})
                    }
                }
                Binding {
                    target: dashboardLoader.item
                    property: "layout"
                    value: content.model.dashboardLayout
                    when: dashboardLoader.status === Loader.Ready
                }

                SlotPlaceholder {
                    objectName: "dashboardPlaceholder"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: !content.model.showsBrowser && !content.model.hasDashboard
                    heading: "Applications dashboard"
                    message: content.model.dashboardMissing
                }

                SitesBrowserView {
                    id: browserView
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: content.model.browserShown
                    model: content.model.browser
                }
            }

            Rectangle {
                id: inspectorColumn
                objectName: "inspectorColumn"
                visible: content.model.inspectorVisible
                Layout.fillHeight: true
                Layout.minimumWidth: content.model.inspectorMinimumWidth
                Layout.preferredWidth: content.model.inspectorIdealWidth
                Layout.maximumWidth: content.model.inspectorMaximumWidth
                color: Theme.contentBackground

                Rectangle {
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 1
                    color: Theme.separator
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 1
                    spacing: 0

                    SiteRemoteTabBar {
                        Layout.fillWidth: true
                        visible: content.model.remoteTabs.visible
                        model: content.model.remoteTabs
                    }

                    SiteRemoteTabContent {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: content.model.remoteTabs.showsRemote
                        model: content.model.remoteTabs
                    }

                    // Made the first time the column shows (a window opens without it),
                    // in steps between frames.
                    Loader {
                        id: inspectorLoader
                        objectName: "inspectorLoader"
                        asynchronous: true
                        visible: !content.model.remoteTabs.showsRemote
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        readonly property bool wanted: content.model.hasInspector && content.model.inspectorVisible
                        function make() {
                            if (inspectorLoader.wanted && inspectorLoader.status === Loader.Null)
                                inspectorLoader.setSource(content.model.inspectorComponent,
                                                          {"model": content.model.inspectorModel})
                        }
                        onWantedChanged: inspectorLoader.make()
                        Component.onCompleted: inspectorLoader.make()
                    }
                    Binding {
                        target: inspectorLoader.item
                        property: "siteName"
                        value: content.model.selectedSiteName
                        when: inspectorLoader.status === Loader.Ready
                    }
                    Binding {
                        target: inspectorLoader.item
                        property: "sitePath"
                        value: content.model.selectedSitePath
                        when: inspectorLoader.status === Loader.Ready
                    }

                    SlotPlaceholder {
                        objectName: "inspectorPlaceholder"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: !content.model.hasInspector && !content.model.remoteTabs.showsRemote
                        heading: "Site inspector"
                        message: content.model.inspectorMissing
                    }

                    SiteInformationView {
                        Layout.fillWidth: true
                        visible: !content.model.remoteTabs.showsRemote
                        title: content.model.informationTitle
                        model: content.model.information
                    }
                }
            }
        }
    }

    AliasSheet {
        model: content.model.browser
    }

    GroupSheet {
        model: content.model.browser
    }

    Dialog {
        id: confirmation
        objectName: "deleteConfirmation"
        anchors.centerIn: parent
        modal: true
        readonly property bool shown: content.model.confirmationVisible
        onShownChanged: {
            if (confirmation.shown)
                confirmation.open()
            else
                confirmation.close()
        }
        title: content.model.confirmationTitle
        closePolicy: Popup.CloseOnEscape
        onRejected: content.model.dismissConfirmation()

        width: 440
        Label {
            objectName: "confirmationMessage"
            width: confirmation.availableWidth
            text: content.model.confirmationMessage
            textFormat: Text.MarkdownText
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: Theme.spacing
            Item { Layout.fillWidth: true }
            Button {
                text: qsTr("Cancel")
                onClicked: confirmation.reject()
            }
            Button {
                objectName: "confirmationDestructive"
                Layout.rightMargin: Theme.padding
                Layout.bottomMargin: Theme.padding
                visible: content.model.confirmationButton !== ""
                text: content.model.confirmationButton
                onClicked: content.model.confirm()
            }
        }
    }

    Popup {
        id: servicesPopover
        objectName: "servicesPopover"
        x: parent.width - width - 120
        y: toolbar.height
        // Shown here only while no other subsystem shows the real popover.
        readonly property bool shown: content.model.servicesPopoverOpen && content.model.servicesMissing !== ""
        onShownChanged: {
            if (servicesPopover.shown)
                servicesPopover.open()
            else
                servicesPopover.close()
        }
        onClosed: content.model.closeServicesPopover()
        SlotPlaceholder {
            implicitWidth: 280
            implicitHeight: 120
            heading: "Services"
            message: content.model.servicesMissing
        }
    }
}

import QtQuick
import QtQuick.Controls
import Zenk.Ui
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// The sites browser: the loading indicator, the sections as a grid of cards or a list
// of rows, or the empty state. Holds the keyboard while focused; every key goes to the
// model, which decides whether it is used.
FocusScope {
    id: browser
    objectName: "sitesBrowser"
    required property SitesBrowserModel model
    activeFocusOnTab: true
    Accessible.name: browser.model.accessibilityLabel
    Accessible.role: Accessible.List

    Keys.onPressed: (event) => event.accepted = browser.model.handleKey(event.key, event.text, event.modifiers)

    FocusRequest { target: browser; request: browser.model.focusRequest }
    InvokeRequest { target: scrollLater; method: "restart"; request: browser.model.scrollRequest }

    // After the views have followed the change that moved the selection: the view glides
    // to centre the target's card or row, and the model hears that it got there.
    Timer {
        id: scrollLater
        interval: 0
        onTriggered: {
            UiHelpers.scrollToItem(scroller, browser.model.siteItemName(browser.model.scrollTargetSiteId), scrollAnimation)
            browser.model.scrollDone()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.windowBackground
    }

    ActivityIndicator {
        objectName: "sitesLoading"
        anchors.centerIn: parent
        active: browser.model.loading
    }

    Flickable {
        id: scroller
        objectName: "sitesScroller"
        anchors.fill: parent
        clip: true
        visible: !browser.model.loading && browser.model.hasSections
        contentWidth: width
        contentHeight: sections.implicitHeight + 44
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        onWidthChanged: browser.model.gridContentWidth = width

        NumberAnimation {
            id: scrollAnimation
            target: scroller
            property: "contentY"
            duration: 150
            easing.type: Easing.InOutQuad
        }

        MouseArea {
            width: scroller.contentWidth
            height: Math.max(scroller.contentHeight, scroller.height)
            acceptedButtons: Qt.RightButton
            onClicked: {
                optionsMenu.entries = browser.model.viewOptionsMenu()
                optionsMenu.popup()
            }
        }

        Column {
            id: sections
            x: 22
            y: 22
            width: scroller.width - 44
            spacing: browser.model.isList ? 18 : 26

            Repeater {
                model: browser.model.sections
                delegate: Loader {
                    id: sectionSlot
                    required property var modelData
                    width: sections.width
                    sourceComponent: browser.model.isList ? listSection : gridSection

                    Component {
                        id: gridSection
                        SiteGridSection {
                            model: browser.model
                            section: sectionSlot.modelData
                        }
                    }
                    Component {
                        id: listSection
                        SiteListSection {
                            model: browser.model
                            section: sectionSlot.modelData
                        }
                    }
                }
            }
        }
    }

    Column {
        objectName: "sitesEmptyState"
        anchors.centerIn: parent
        spacing: 12
        visible: !browser.model.loading && !browser.model.hasSections

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u25A6"
            font.pixelSize: 34
            color: Theme.secondaryText
        }
        Label {
            objectName: "emptyStateTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: browser.model.emptyTitle
            font.pixelSize: Theme.headlineFontSize
            font.weight: Font.Medium
            color: Theme.secondaryText
        }
        Button {
            objectName: "emptyStateAddSite"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: browser.model.emptyOffersAdd
            text: qsTr("Add Site")
            highlighted: true
            onClicked: browser.model.addSite()
        }
    }

    SiteEntryMenu {
        id: optionsMenu
        onPicked: (action, argument) => browser.model.trigger(action, argument, "")
    }
}

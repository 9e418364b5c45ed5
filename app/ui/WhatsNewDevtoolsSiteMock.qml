pragma ComponentBehavior: Bound
import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts

// The animated picture that introduces Studio: a browser window on a local site whose
// badge is clicked, the window turning into Studio (its bar, the chat panel, the agent's
// reply and the pricing cards) and back, in a loop of 7.87 s. Everything moving comes
// from WhatsNewMocks.studioSite() for the time since `start`; `start` is taken once,
// when the picture is made. `saturation` 0 draws it in grey.
Item {
    id: mock
    property real start: 0
    property real saturation: 1
    readonly property var f: WhatsNewMocks.studioSite(WhatsNewClock.now - mock.start)
    readonly property color red: WhatsNewMocks.desaturated(OnboardingTheme.accentRed, mock.saturation)
    readonly property color windowGrey: Qt.rgba(0.96, 0.96, 0.96, 1)
    readonly property string host: "my-site.test"
    readonly property var hostWindow: Window.window
    implicitWidth: 520
    implicitHeight: 380
    enabled: false
    // The start is the moment the picture was made; later ticks must not move it.
    Component.onCompleted: mock.start = WhatsNewClock.now
    onHostWindowChanged: WhatsNewClock.watchWindow(mock.hostWindow)

    Rectangle {
        x: 0
        y: 10
        width: parent.width
        height: parent.height
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.06)
    }
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 14
        color: mock.windowGrey
        clip: true

        // --- toolbar: the browser bar and the Studio bar cross-fade ---
        Item {
            id: toolbar
            width: parent.width
            height: 36
            RowLayout {
                objectName: "browserBar"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                opacity: 1 - mock.f.p
                WindowDots { saturation: mock.saturation }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                Label {
                    text: mock.host
                    color: Qt.rgba(0, 0, 0, 0.55)
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    leftPadding: 26
                    rightPadding: 12
                    topPadding: 5
                    bottomPadding: 5
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.rgba(0, 0, 0, 0.05)
                        // The padlock, drawn: a shackle over a small body.
                        Rectangle {
                            x: 13
                            y: parent.height / 2 - 5
                            width: 6
                            height: 6
                            radius: 3
                            color: "transparent"
                            border.color: Qt.rgba(0, 0, 0, 0.35)
                            border.width: 1.2
                        }
                        Rectangle {
                            x: 12
                            y: parent.height / 2 - 1
                            width: 8
                            height: 6
                            radius: 1
                            color: Qt.rgba(0, 0, 0, 0.35)
                        }
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            }
            RowLayout {
                objectName: "studioBar"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                opacity: mock.f.p
                WindowDots { saturation: mock.saturation }
                ProductMark { size: 12; initialSize: 7; squareOnly: true; saturation: mock.saturation }
                Label { text: mock.host; color: Qt.rgba(0, 0, 0, 0.7); font.pixelSize: 10; font.weight: Font.Medium }
                Label {
                    text: "Preview"
                    color: Qt.rgba(0, 0, 0, 0.85)
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    bottomPadding: 1
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1.5; color: mock.red }
                }
                Label { text: "Code"; color: Qt.rgba(0, 0, 0, 0.35); font.pixelSize: 10; font.weight: Font.Medium }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Label {
                    text: "Deploy"
                    color: "white"
                    font.pixelSize: 9
                    font.weight: Font.DemiBold
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 3
                    bottomPadding: 3
                    background: Rectangle { radius: height / 2; color: mock.red }
                }
            }
        }

        // --- content: the chat panel pushes the page; the floating group and pointer on top ---
        Item {
            id: area
            y: toolbar.height
            width: parent.width
            height: parent.height - toolbar.height
            clip: true

            Row {
                anchors.fill: parent
                Item {
                    objectName: "chatPanel"
                    width: mock.f.chatWidth
                    height: parent.height
                    clip: true
                    opacity: mock.f.p
                    Rectangle {
                        width: 176
                        height: parent.height
                        color: Qt.rgba(0.945, 0.945, 0.945, 1)
                        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: Qt.rgba(0, 0, 0, 0.08) }
                        ColumnLayout {
                            anchors.fill: parent
                            spacing: 0
                            RowLayout {
                                Layout.margins: 8
                                Layout.leftMargin: 10
                                spacing: 8
                                Label {
                                    text: "Chat"
                                    color: Qt.rgba(0, 0, 0, 0.8)
                                    font.pixelSize: 9
                                    font.weight: Font.DemiBold
                                    leftPadding: 7
                                    rightPadding: 7
                                    topPadding: 3
                                    bottomPadding: 3
                                    background: Rectangle { radius: height / 2; color: Qt.rgba(0, 0, 0, 0.06) }
                                }
                                Label { text: "Claude"; color: Qt.rgba(0, 0, 0, 0.35); font.pixelSize: 9; font.weight: Font.DemiBold }
                            }
                            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.06) }
                            ColumnLayout {
                                Layout.margins: 10
                                Layout.fillWidth: true
                                spacing: 10
                                Label {
                                    Layout.alignment: Qt.AlignRight
                                    text: "Add a pricing page"
                                    color: Qt.rgba(0, 0, 0, 0.75)
                                    font.pixelSize: 9
                                    font.weight: Font.Medium
                                    leftPadding: 8
                                    rightPadding: 8
                                    topPadding: 6
                                    bottomPadding: 6
                                    background: Rectangle { radius: 8; color: Qt.rgba(0, 0, 0, 0.06) }
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    ProductMark {
                                        Layout.alignment: Qt.AlignTop
                                        size: 12
                                        initialSize: 7
                                        squareOnly: true
                                        saturation: mock.saturation
                                    }
                                    Row {
                                        visible: mock.f.typing
                                        Layout.alignment: Qt.AlignTop
                                        topPadding: 2
                                        spacing: 3
                                        Repeater {
                                            model: 3
                                            delegate: Rectangle {
                                                id: typingDot
                                                required property int index
                                                width: 4
                                                height: 4
                                                radius: 2
                                                color: Qt.rgba(0, 0, 0, 0.35)
                                                opacity: mock.f.dots[typingDot.index]
                                            }
                                        }
                                    }
                                    Label {
                                        objectName: "agentReply"
                                        visible: !mock.f.typing
                                        Layout.fillWidth: true
                                        text: mock.f.reply
                                        wrapMode: Text.WordWrap
                                        color: Qt.rgba(0, 0, 0, 0.7)
                                        font.pixelSize: 9
                                    }
                                }
                            }
                            Item { Layout.fillHeight: true }
                            Label {
                                Layout.fillWidth: true
                                Layout.margins: 8
                                text: "Ask the agent..."
                                color: Qt.rgba(0, 0, 0, 0.3)
                                font.pixelSize: 9
                                leftPadding: 8
                                rightPadding: 8
                                topPadding: 7
                                bottomPadding: 7
                                background: Rectangle { radius: 8; color: "white"; border.color: Qt.rgba(0, 0, 0, 0.08); border.width: 1 }
                            }
                        }
                    }
                }
                Rectangle {
                    width: area.width - mock.f.chatWidth
                    height: parent.height
                    color: Qt.rgba(0.99, 0.99, 0.99, 1)
                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 22
                        spacing: 14
                        Rectangle {
                            implicitWidth: 72
                            implicitHeight: 22
                            radius: 6
                            color: Qt.rgba(mock.red.r, mock.red.g, mock.red.b, 0.12)
                            Label { anchors.centerIn: parent; text: "Torvane"; color: mock.red; font.pixelSize: 9; font.bold: true }
                        }
                        Label { text: "Welcome"; color: Qt.rgba(0, 0, 0, 0.82); font.pixelSize: 22; font.weight: Font.DemiBold }
                        Column {
                            spacing: 7
                            Rectangle { width: 210; height: 8; radius: 3; color: Qt.rgba(0, 0, 0, 0.08) }
                            Rectangle { width: 176; height: 8; radius: 3; color: Qt.rgba(0, 0, 0, 0.05) }
                            Rectangle { width: 148; height: 8; radius: 3; color: Qt.rgba(0, 0, 0, 0.05) }
                        }
                        Rectangle { implicitWidth: 92; implicitHeight: 24; radius: 7; color: Qt.rgba(0, 0, 0, 0.82) }
                        ColumnLayout {
                            objectName: "pricingSection"
                            visible: mock.f.pricing
                            Layout.fillWidth: true
                            Layout.topMargin: 6
                            spacing: 8
                            Label {
                                text: "Pricing"
                                color: Qt.rgba(0, 0, 0, 0.7)
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                                opacity: mock.f.x
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Repeater {
                                    model: [
                                        { plan: "Hobby", price: "$0", suffix: "", highlighted: false, button: "Choose" },
                                        { plan: "Pro", price: "$19", suffix: "/mo", highlighted: true, button: "Get started" },
                                        { plan: "Team", price: "$49", suffix: "", highlighted: false, button: "Choose" }
                                    ]
                                    delegate: Rectangle {
                                        id: card
                                        required property var modelData
                                        required property int index
                                        readonly property real s: mock.f.cards[card.index]
                                        readonly property bool hl: modelData.highlighted
                                        Layout.fillWidth: true
                                        Layout.preferredWidth: 1
                                        Layout.alignment: Qt.AlignTop
                                        implicitHeight: cardColumn.implicitHeight + 16
                                        radius: 8
                                        color: card.hl ? mock.red : Qt.rgba(0, 0, 0, 0.04)
                                        border.color: card.hl ? "transparent" : Qt.rgba(0, 0, 0, 0.08)
                                        border.width: 1
                                        opacity: card.s
                                        transform: [
                                            Scale {
                                                origin.x: card.width / 2
                                                origin.y: 0
                                                xScale: 0.92 + 0.08 * card.s
                                                yScale: 0.92 + 0.08 * card.s
                                            },
                                            Translate { y: (1 - card.s) * 12 }
                                        ]
                                        ColumnLayout {
                                            id: cardColumn
                                            anchors.fill: parent
                                            anchors.margins: 8
                                            spacing: 6
                                            Label {
                                                text: card.modelData.plan
                                                color: card.hl ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(0, 0, 0, 0.45)
                                                font.pixelSize: 8
                                                font.weight: Font.Medium
                                            }
                                            RowLayout {
                                                spacing: 0
                                                Label {
                                                    Layout.alignment: Qt.AlignBaseline
                                                    text: card.modelData.price
                                                    color: card.hl ? "white" : Qt.rgba(0, 0, 0, 0.85)
                                                    font.pixelSize: 14
                                                    font.weight: Font.DemiBold
                                                }
                                                Label {
                                                    Layout.alignment: Qt.AlignBaseline
                                                    text: card.modelData.suffix
                                                    color: card.hl ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.35)
                                                    font.pixelSize: 8
                                                    font.weight: Font.Medium
                                                }
                                            }
                                            Column {
                                                spacing: 3
                                                Rectangle { width: 48; height: 3; radius: 1.5; color: card.hl ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.08) }
                                                Rectangle { width: 36; height: 3; radius: 1.5; color: card.hl ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.06) }
                                            }
                                            Label {
                                                Layout.fillWidth: true
                                                horizontalAlignment: Text.AlignHCenter
                                                text: card.modelData.button
                                                color: card.hl ? mock.red : "white"
                                                font.pixelSize: 8
                                                font.weight: Font.DemiBold
                                                topPadding: 4
                                                bottomPadding: 4
                                                background: Rectangle { radius: 5; color: card.hl ? "white" : Qt.rgba(0, 0, 0, 0.78) }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
            }

            Column {
                objectName: "floatingGroup"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 14
                spacing: 8
                opacity: 1 - mock.f.p
                WhatsNewOstrelDevMock {
                    width: 248
                    height: 178
                    radius: 12
                    clip: true
                    saturation: mock.saturation
                }
                WhatsNewDevtoolsBadge {
                    anchors.right: parent.right
                    scale: mock.f.badgeScale
                    saturation: mock.saturation
                }
            }

            WhatsNewCursor {
                objectName: "pointer"
                width: 13
                height: 21
                x: area.width - width + mock.f.pointerX
                y: area.height - height + mock.f.pointerY
                opacity: mock.f.pointerOpacity
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.color: Qt.rgba(0, 0, 0, 0.08)
        border.width: 1
    }
}

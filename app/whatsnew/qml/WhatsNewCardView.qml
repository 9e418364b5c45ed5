import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A feature card: its picture (or, without one, its animated mock on a tinted gradient,
// or the faint symbol) above a white footer with the icon tile and the title.
Item {
    id: view
    required property var card
    readonly property color tint: view.card.tint === "accent" ? OnboardingTheme.accentRed : "black"

    Rectangle {
        x: 0
        y: 6
        width: parent.width
        height: parent.height
        radius: 16
        color: Qt.rgba(0, 0, 0, 0.05)
    }
    Rectangle {
        id: body
        anchors.fill: parent
        radius: 16
        color: "white"
        clip: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Item {
                objectName: "cardArt"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                Rectangle {
                    anchors.fill: parent
                    visible: view.card.art !== "image"
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(view.tint.r, view.tint.g, view.tint.b, 0.1) }
                        GradientStop { position: 1; color: Qt.rgba(view.tint.r, view.tint.g, view.tint.b, 0.03) }
                    }
                }
                Image {
                    anchors.fill: parent
                    visible: view.card.art === "image"
                    source: view.card.image
                    fillMode: Image.PreserveAspectCrop
                }
                Loader {
                    objectName: "cardMock"
                    anchors.fill: parent
                    active: view.card.art === "mock"
                    source: view.card.art === "mock" ? view.card.mock + ".qml" : ""
                }
                Label {
                    anchors.centerIn: parent
                    visible: view.card.art === "symbol"
                    text: view.card.glyph
                    color: Qt.rgba(view.tint.r, view.tint.g, view.tint.b, 0.35)
                    font.pixelSize: 40
                    font.weight: Font.Light
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.07) }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 10
                Rectangle {
                    implicitWidth: 26
                    implicitHeight: 26
                    radius: 7
                    color: Qt.rgba(view.tint.r, view.tint.g, view.tint.b, 0.12)
                    Image {
                        anchors.centerIn: parent
                        visible: view.card.icon !== ""
                        source: view.card.icon
                        sourceSize.width: 14
                        sourceSize.height: 14
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: view.card.icon === ""
                        text: view.card.glyph
                        color: view.tint
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }
                }
                Label {
                    objectName: "cardTitle"
                    Layout.fillWidth: true
                    text: view.card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "black"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.color: Qt.rgba(0, 0, 0, 0.08)
        border.width: 1
    }
}

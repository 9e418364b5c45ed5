import QtQuick
import Zenk.Desktop

// What the empty states and set-up panels stand on: white in the light appearance, an
// opaque grey of white level 0.15 in the dark one, and over it the "Blurs" picture
// stretched to fill at half opacity.
Item {
    id: background

    Rectangle {
        anchors.fill: parent
        color: Appearance.dark ? Qt.rgba(0.15, 0.15, 0.15, 1) : "white"
    }
    Image {
        objectName: "blurs"
        anchors.fill: parent
        source: "qrc:/Zenk/Ui/images/Blurs.svg"
        // Drawn again at the size shown, so the glows stay smooth at any scale.
        sourceSize.width: Math.max(1, Math.ceil(background.width))
        sourceSize.height: Math.max(1, Math.ceil(background.height))
        fillMode: Image.Stretch
        opacity: 0.5
    }
}

import QtQuick
import Zenk.Ui

Item {
    id: root
    property int take: 3
    property int release: 5
    TextInput { objectName: "other"; width: 50; height: 20; focus: true }
    TextInput { id: field; objectName: "field"; y: 30; width: 50; height: 20 }
    FocusRequest { target: field; request: root.take; releaseRequest: root.release }
}

import QtQuick
import Zenk.Ui

Item {
    id: root
    property int serial: 7
    property var props: ({"label": "first"})
    Loader { id: loader; objectName: "loader" }
    LoaderRequest {
        loader: loader; request: root.serial
        source: "ViewRequestStep.qml"; properties: root.props
    }
}

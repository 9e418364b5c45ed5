import QtQuick
import Zenk.Ui

Item {
    id: root
    property int scroll: 0
    property int row: 30
    property int toTop: 0
    ListView {
        id: list; objectName: "list"; width: 100; height: 100; model: 100
        delegate: Item { width: 100; height: 20 }
    }
    ListPositionRequest { view: list; request: root.scroll; index: root.row; mode: ListView.Beginning }
    ListPositionRequest { objectName: "toBeginning"; view: list; request: root.toTop; index: -1 }
    Flickable {
        id: flick; objectName: "flick"; y: 100; width: 100; height: 50
        contentHeight: 1000; contentY: 400
    }
    ScrollTopRequest { flickable: flick; request: root.toTop }
}

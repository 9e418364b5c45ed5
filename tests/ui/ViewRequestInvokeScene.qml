import QtQuick
import Zenk.Ui

Item {
    id: root
    property int kick: 2
    property int ticks: 0
    Timer { id: timer; interval: 1; onTriggered: root.ticks += 1 }
    InvokeRequest { target: timer; method: "restart"; request: root.kick }
}

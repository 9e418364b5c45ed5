import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One mail of the list: sender and date, then the subject.
ItemDelegate {
    id: row
    property string senderText
    property string subjectText
    property string dateText
    property bool selected: false
    highlighted: selected
    Accessible.name: senderText + ", " + subjectText
    contentItem: ColumnLayout {
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            Label { objectName: "rowSender"; text: row.senderText; elide: Text.ElideRight; Layout.fillWidth: true }
            Label { objectName: "rowDate"; text: row.dateText; font.pixelSize: 11 }
        }
        Label { objectName: "rowSubject"; text: row.subjectText; font.bold: true; elide: Text.ElideRight; Layout.fillWidth: true }
    }
}

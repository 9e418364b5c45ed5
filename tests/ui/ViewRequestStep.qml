import QtQuick

// A step a loader makes with its initial label.
Item {
    required property string label
}

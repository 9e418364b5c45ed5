import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The spinner of every window: shown, and turning, only while `active` (the work it
// stands for is under way), while no ancestor hides it and while its window can be seen.
// The style's own indicator keeps turning whenever it is visible, running or not, and
// also when it is running inside a hidden parent; this one is visible exactly while it
// turns, so a spinner nobody can see never keeps its window drawing frames.
//   active: whether the work is under way
BusyIndicator {
    id: indicator
    property bool active: false

    WindowPresence {
        id: presence
        window: indicator.Window.window
    }
    visible: indicator.active && presence.shown
    running: indicator.visible
}

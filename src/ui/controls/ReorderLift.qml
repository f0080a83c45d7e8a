import QtQuick
import Quorvel.Controls

// The lift of the row held in a reorderable list: while `lifted` the row
// grows about its centre to 1.02 of its size on the ease-in-out curve, and
// settles back when it is let go. A row binds `scale: lift.scale` and stands
// above its neighbours (`z`) while lifted.
QtObject {
    id: lift
    property bool lifted: false
    property int duration: 250
    // 0..1 of the lift's run (linear in time; the curve is in the scale).
    property real progress: 0
    readonly property real scale: ControlMath.reorderLiftScale(progress)

    onLiftedChanged: {
        run.stop()
        run.to = lifted ? 1 : 0
        run.duration = Math.abs(run.to - progress) * lift.duration
        run.start()
    }

    property NumberAnimation run: NumberAnimation {
        target: lift
        property: "progress"
    }
}

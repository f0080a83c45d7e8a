import QtQuick
import Quorvel.Controls
import Quorvel.Shell

// The "PRE" ribbon across the window's top-right corner of pre-release
// builds: 80 x 12 at 45 degrees, its lower edge 40 from the corner.
Item {
    id: banner
    objectName: "preReleaseBanner"
    required property WindowChrome chrome
    visible: chrome.preRelease
    // Bars keep room for the ribbon in the window that shows it.
    Component.onCompleted: ShellConstants.ribbon = banner

    Item {
        // The ribbon's centre, (0, 34) turned by 45 degrees about the corner.
        x: banner.width - 24.04 - width / 2
        y: 24.04 - height / 2
        width: 80
        height: 12
        rotation: 45

        Rectangle {
            // A soft shadow under the ribbon.
            anchors.fill: parent
            anchors.margins: -2
            radius: 3
            color: banner.chrome.bannerShadow
            opacity: 0.5
        }
        Rectangle {
            anchors.fill: parent
            color: banner.chrome.bannerColor
        }
        Text {
            anchors.centerIn: parent
            text: "PRE"
            color: banner.chrome.bannerTextColor
            font.pixelSize: 10 // whole pixels only; 10.2 in the design
            font.weight: Font.Black
        }
    }
}

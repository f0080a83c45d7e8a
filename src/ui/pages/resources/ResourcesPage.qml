import QtQuick
import Quorvel.Pages.Settings

// The page behind the navigation item "resources".
ResourcesView {}

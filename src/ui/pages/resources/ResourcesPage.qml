import QtQuick
import Quorvel.Pages.Settings
import Quorvel.Pages.Resources

// The page behind the navigation item "resources".
ResourcesView {}

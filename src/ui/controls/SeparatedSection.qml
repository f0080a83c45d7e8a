import QtQuick
import Quorvel.Controls

// The section of a settings view: its rows form one rounded group inset from
// the view's sides, like the tools, network and backup views, under a title
// that starts where the rows' content starts. With no rows it shows nothing,
// not even its title.
ListSection {
    inset: 16
}

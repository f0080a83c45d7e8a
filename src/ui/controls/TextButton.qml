import Quorvel.Controls

// The text button: no container, the label in the scheme's primary colour.
FilledButton {
    kind: "text"
}

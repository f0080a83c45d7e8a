import Quorvel.Controls

// The tonal button: the secondary container with its label colour.
FilledButton {
    kind: "tonal"
}

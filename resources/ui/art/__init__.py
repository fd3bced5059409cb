"""The editor's artwork, drawn with cairo; see registry.py for how pictures are listed."""

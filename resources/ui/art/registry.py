"""The list of pictures and how each is rendered.

`build(art_dir)` loads the palette, layout and tooltip texts and asks every art module to add
its pictures to a `Book`. A picture is either one image or a sheet of equally sized frames
drawn frame by frame; both are drawn in design pixels and rendered at any scale.
"""

import json
import os
import tomllib

import cairo


class Palette:
    """Read access to palette.toml: colours as rgba tuples, type, strokes and picture sizes."""

    def __init__(self, data):
        self.data = data
        from . import draw
        self._rgba = draw.rgba

    def colour(self, name, alpha=None):
        return self._rgba(self.data["colour"][name], alpha)

    def type(self, name):
        return self.data["type"][name]

    def stroke(self, name):
        return self.data["stroke"][name]

    def frame(self, image):
        return tuple(self.data["image"][image]["frame"])

    def grid(self, image):
        return tuple(self.data["image"][image].get("grid", (1, 1)))

    def tooltip(self, name):
        return self.data["tooltip"][name]


class Layout:
    """Read access to layout.json: widget positions by widget name or by picture."""

    def __init__(self, data):
        self.data = data
        self.widgets = {row["widget"]: row for row in data["widgets"]}

    def at(self, widget):
        row = self.widgets[widget]
        return row["x"], row["y"]

    def bounds(self, widget, palette=None):
        """(x, y, w, h) of a widget: its given size, or one frame of its picture."""
        row = self.widgets[widget]
        if "width" in row:
            return row["x"], row["y"], row["width"], row["height"]
        image = row["image"]
        key = "mode-icon" if image.startswith("mode-icon") else image
        w, h = palette.frame(key)
        return row["x"], row["y"], w, h

    def rectangle(self, name):
        for row in self.data["rectangles"]:
            if row["name"] == name:
                return row["x"], row["y"], row["width"], row["height"]
        raise KeyError(name)

    def track(self, slider):
        for row in self.data["tracks"]:
            if row["slider"] == slider:
                return row["start"], row["end"]
        raise KeyError(slider)


class Entry:
    """One picture: a size in design pixels, a grid and a drawing function."""

    def __init__(self, name, frame_width, frame_height, columns, rows, draw_frame):
        self.name = name
        self.frame_width = frame_width
        self.frame_height = frame_height
        self.columns = columns
        self.rows = rows
        self.draw_frame = draw_frame

    @property
    def width(self):
        return self.frame_width * self.columns

    @property
    def height(self):
        return self.frame_height * self.rows

    def render(self, scale):
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, self.width * scale, self.height * scale)
        c = cairo.Context(surface)
        c.scale(scale, scale)
        for row in range(self.rows):
            for column in range(self.columns):
                c.save()
                c.translate(column * self.frame_width, row * self.frame_height)
                c.rectangle(0, 0, self.frame_width, self.frame_height)
                c.clip()
                self.draw_frame(c, column, row)
                c.restore()
        surface.flush()
        return surface


class Book:
    def __init__(self, palette, layout, tooltips):
        self.palette = palette
        self.layout = layout
        self.tooltips = tooltips
        self.entries = []
        self._names = set()

    def _add(self, entry):
        if entry.name in self._names:
            raise ValueError(f"picture {entry.name} is drawn twice")
        if entry.frame_width < 1 or entry.frame_height < 1:
            raise ValueError(f"picture {entry.name} has no area")
        self._names.add(entry.name)
        self.entries.append(entry)

    def image(self, name, draw, size=None):
        """A single picture; `draw(c)` draws it. Its size is the palette's unless given."""
        w, h = size if size is not None else self.palette.frame(name)
        self._add(Entry(name, w, h, 1, 1, lambda c, column, row: draw(c)))

    def sheet(self, name, draw_frame, key=None):
        """A sheet of frames; `draw_frame(c, column, row)` draws one frame at the origin. Frame
        size and grid come from the palette entry `key` (the name unless given)."""
        key = key or name
        w, h = self.palette.frame(key)
        columns, rows = self.palette.grid(key)
        self._add(Entry(name, w, h, columns, rows, draw_frame))


def build(art_dir):
    with open(os.path.join(art_dir, "palette.toml"), "rb") as f:
        palette = Palette(tomllib.load(f))
    with open(os.path.join(art_dir, "layout.json"), "r", encoding="utf-8") as f:
        layout = Layout(json.load(f))
    with open(os.path.join(art_dir, "tooltips.toml"), "rb") as f:
        tooltips = tomllib.load(f)

    book = Book(palette, layout, tooltips)
    from . import panels, knobs, buttons, icons, tooltips as tips
    for module in (panels, knobs, buttons, icons, tips):
        module.register(book)
    return book

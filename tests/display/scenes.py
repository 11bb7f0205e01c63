"""Scenes for the panel tests, each described once and turned both into the program that builds
it with displayio and into the picture Pillow draws of it.

A scene is a tree of Group and Grid records over named sources (bitmaps given pixel by pixel,
BMP files on the drive) and shaders (palettes, colour converters). The picture is drawn the way
the layers are defined: a grid's tiles are laid out from its tile map, flipped in the grid's own
axes and then transposed, scaled by the groups above it, and pasted back to front, with
transparent pixels letting the layers behind show; nothing drawn is black.
"""
import struct

from PIL import Image


class Bitmap:
    def __init__(self, width, height, value_count, pixels):
        self.width, self.height, self.value_count, self.pixels = width, height, value_count, pixels

    def value(self, x, y):
        return self.pixels[y * self.width + x]

    def code(self, name):
        values = ",".join(str(v) for v in self.pixels)
        return ("%s = displayio.Bitmap(%d, %d, %d)\n"
                "for i, v in enumerate((%s,)):\n    %s[i] = v\n" % (name, self.width, self.height,
                                                                  self.value_count, values, name))


class BmpFile:
    """A BMP file on the drive: the picture Pillow reads from it (RGBA), or the pixels it holds."""

    def __init__(self, drive_name, picture):
        self.drive_name, self.picture = drive_name, picture
        self.width, self.height = picture.size

    def code(self, name):
        return "%s = displayio.OnDiskBitmap(%r)\n" % (name, "/" + self.drive_name)


class Palette:
    def __init__(self, colors, transparent=(), dither=False):
        self.colors, self.transparent, self.dither = colors, set(transparent), dither

    def rgba(self, value, x, y, depth):
        if value >= len(self.colors) or value in self.transparent:
            return (0, 0, 0, 0)
        c = self.colors[value]
        if self.dither:
            c = dithered(c, x, y, depth)
        return (c >> 16, (c >> 8) & 0xFF, c & 0xFF, 255)

    def code(self, name):
        lines = "%s = displayio.Palette(%d, dither=%r)\n" % (name, len(self.colors), self.dither)
        for i, c in enumerate(self.colors):
            lines += "%s[%d] = 0x%06x\n" % (name, i, c)
        for i in sorted(self.transparent):
            lines += "%s.make_transparent(%d)\n" % (name, i)
        return lines


def widen5(c):
    return c << 3 | c >> 2


# The input formats of ColorConverter, as 16-bit and 8-bit values expand to 0xRRGGBB.
def expand(space, v):
    swapped = ((v & 0xFF) << 8) | ((v >> 8) & 0xFF)
    if space.endswith("_SWAPPED"):
        v, space = swapped, space[:-len("_SWAPPED")]
    if space in ("RGB565", "BGR565"):
        hi, g, lo = (v >> 11) & 0x1F, (v >> 5) & 0x3F, v & 0x1F
        r, b = (lo, hi) if space == "BGR565" else (hi, lo)
        return (r << 3) << 16 | (g << 2) << 8 | (b << 3)
    if space in ("RGB555", "BGR555"):
        hi, g, lo = (v >> 10) & 0x1F, (v >> 5) & 0x1F, v & 0x1F
        r, b = (lo, hi) if space == "BGR555" else (hi, lo)
        return widen5(r) << 16 | widen5(g) << 8 | widen5(b)
    if space == "L8":
        return (v & 0xFF) * 0x010101
    return v


class Converter:
    def __init__(self, space="RGB888", transparent=None):
        self.space, self.transparent = space, transparent

    def rgba(self, value, x, y, depth):
        if value == self.transparent:
            return (0, 0, 0, 0)
        c = expand(self.space, value)
        return (c >> 16, (c >> 8) & 0xFF, c & 0xFF, 255)

    def code(self, name):
        lines = "%s = displayio.ColorConverter(input_colorspace=displayio.Colorspace.%s)\n" % (name, self.space)
        if self.transparent is not None:
            lines += "%s.make_transparent(0x%x)\n" % (name, self.transparent)
        return lines


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def noise(x, y):
    n = (x + y * 0xFFFF) & 0xFFFFFFFF
    n ^= n >> 13
    n = (n * ((n * n * 60493 + 19990303) & 0xFFFFFFFF) + 1376312589) & 0xFFFFFFFF
    return int(f32(f32(f32(float(n & 0x7FFFFFFF)) * 2.0 ** -31) * 255.0))


def dithered(c, x, y, depth):
    """A colour with the ordered noise of its pixel in the source bitmap added."""
    masks = (7, 3, 7) if depth == 16 else (0xFF >> depth,) * 3 if depth < 8 else (0, 0, 0)
    r = min(255, (c >> 16) + (noise(x, y) & masks[0]))
    g = min(255, ((c >> 8) & 0xFF) + (noise(x + 33, y) & masks[1]))
    b = min(255, (c & 0xFF) + (noise(x, y + 33) & masks[2]))
    return r << 16 | g << 8 | b


class Grid:
    def __init__(self, source, shader, width=1, height=1, tile_width=0, tile_height=0, x=0, y=0, tiles=None,
                 flip_x=False, flip_y=False, transpose_xy=False, hidden=False, default_shader=False):
        self.source, self.shader = source, shader
        self.width, self.height = width, height
        self.tile_width = tile_width or source.width
        self.tile_height = tile_height or source.height
        self.x, self.y, self.tiles = x, y, tiles
        self.flip_x, self.flip_y, self.transpose_xy, self.hidden = flip_x, flip_y, transpose_xy, hidden
        self.default_shader = default_shader  # the BMP file's own shader

    def picture(self, depth):
        """The grid in its own pixels, before flips and transposition, as RGBA."""
        tw, th = self.tile_width, self.tile_height
        across = self.source.width // tw
        out = Image.new("RGBA", (self.width * tw, self.height * th))
        pixels = out.load()
        for row in range(self.height):
            for column in range(self.width):
                tile = self.tiles[row * self.width + column] if self.tiles else 0
                sx, sy = (tile % across) * tw, (tile // across) * th
                for j in range(th):
                    for i in range(tw):
                        px, py = sx + i, sy + j
                        if isinstance(self.source, BmpFile):
                            rgba = self.source.picture.getpixel((px, py))
                        else:
                            rgba = self.shader.rgba(self.source.value(px, py), px, py, depth)
                        pixels[column * tw + i, row * th + j] = rgba
        if self.flip_x:
            out = out.transpose(Image.FLIP_LEFT_RIGHT)
        if self.flip_y:
            out = out.transpose(Image.FLIP_TOP_BOTTOM)
        if self.transpose_xy:
            out = out.transpose(Image.TRANSPOSE)
        return out


class Group:
    def __init__(self, children, x=0, y=0, scale=1, hidden=False):
        self.children, self.x, self.y, self.scale, self.hidden = children, x, y, scale, hidden


class Scene:
    def __init__(self, root, sources, shaders):
        self.root, self.sources, self.shaders = root, sources, shaders
        self.names = {}

    def name_of(self, thing):
        """The program's name for a node, source or shader (after code())."""
        return self.names[id(thing)]

    def code(self, show=True):
        """The program lines that build the scene, and (with show) show and refresh it."""
        self.names = {}
        lines = ""
        for i, source in enumerate(self.sources):
            self.names[id(source)] = "src%d" % i
            lines += source.code(self.names[id(source)])
        for i, shader in enumerate(self.shaders):
            self.names[id(shader)] = "shd%d" % i
            lines += shader.code(self.names[id(shader)])
        lines += self.node_code(self.root)
        if show:
            lines += "display.root_group = %s\nprint(display.refresh())\n" % self.name_of(self.root)
        return lines

    def node_code(self, node):
        """The lines that make a node and what is under it (its sources and shaders exist)."""
        name = "n%d" % len(self.names)
        self.names[id(node)] = name
        if isinstance(node, Group):
            lines = "%s = displayio.Group(x=%d, y=%d, scale=%d)\n" % (name, node.x, node.y, node.scale)
            for child in node.children:
                lines += self.node_code(child)
                lines += "%s.append(%s)\n" % (name, self.name_of(child))
            if node.hidden:
                lines += "%s.hidden = True\n" % name
            return lines
        shader = ("%s.pixel_shader" % self.name_of(node.source) if node.default_shader
                  else self.name_of(node.shader))
        lines = ("%s = displayio.TileGrid(%s, pixel_shader=%s, width=%d, height=%d, tile_width=%d, "
                 "tile_height=%d, x=%d, y=%d)\n" % (name, self.name_of(node.source), shader, node.width, node.height,
                                                    node.tile_width, node.tile_height, node.x, node.y))
        if node.tiles:
            lines += "for i, t in enumerate(%r):\n    %s[i] = t\n" % (tuple(node.tiles), name)
        for flag in ("flip_x", "flip_y", "transpose_xy", "hidden"):
            if getattr(node, flag):
                lines += "%s.%s = True\n" % (name, flag)
        return lines

    def picture(self, size, depth=16):
        canvas = Image.new("RGBA", size, (0, 0, 0, 255))

        def draw(node, x, y, scale):
            if node.hidden:
                return
            if isinstance(node, Group):
                gx, gy, s = x + node.x * scale, y + node.y * scale, scale * node.scale
                for child in node.children:
                    draw(child, gx, gy, s)
                return
            image = node.picture(depth)
            image = image.resize((image.width * scale, image.height * scale), Image.NEAREST)
            canvas.paste(image, (x + node.x * scale, y + node.y * scale), image)

        if self.root is not None:
            draw(self.root, 0, 0, 1)
        return canvas.convert("RGB")

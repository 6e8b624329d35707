#!/usr/bin/env python3
"""Draws the web UI's images and the program icon into orbalin/static: shapes given as signed
distance functions, anti-aliased by their distance to the edge, written as PNG (and the icon as a
multi-image ICO of PNGs). Standard library only; run it again after changing a drawing."""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "orbalin" / "static"

BLUE = (17, 122, 181)
LIGHT = (143, 195, 230)
CYAN = (63, 224, 240)
NAVY = (23, 41, 58)


def png(width, height, pixels):
    """pixels: rows of (r, g, b, a) floats in 0..1 or ints 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((int(r), int(g), int(b), int(a)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def over(dst, colour, alpha):
    """Composites colour with alpha over dst (r, g, b, a), straight alpha."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0, 0, 0, 0)
    mix = lambda c, d: (c * alpha + d * a * (1 - alpha)) / out_a
    return (mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), out_a)


def circle(px, py, cx, cy, radius):
    return math.hypot(px - cx, py - cy) - radius


def ring(px, py, cx, cy, radius, width):
    return abs(math.hypot(px - cx, py - cy) - radius) - width / 2


def rounded_box(px, py, cx, cy, half_w, half_h, radius):
    qx = abs(px - cx) - half_w + radius
    qy = abs(py - cy) - half_h + radius
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def render(width, height, layers, background=(0, 0, 0, 0)):
    """layers: (distance function of (x, y), colour, opacity) painted in order."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            pixel = background
            for shape, colour, opacity in layers:
                c = coverage(shape(px, py))
                if c > 0:
                    pixel = over(pixel, colour(px, py) if callable(colour) else colour, c * opacity)
            row.append((pixel[0], pixel[1], pixel[2], pixel[3] * 255))
        rows.append(row)
    return png(width, height, rows)


def person(size=64):
    s = size / 64
    return render(size, size, [
        (lambda x, y: circle(x, y, 32 * s, 21 * s, 11 * s), LIGHT, 1),
        # Shoulders: the top of a wide rounded box, cut at the bottom edge.
        (lambda x, y: max(rounded_box(x, y, 32 * s, 52 * s, 21 * s, 16 * s, 14 * s), y - 58 * s), LIGHT, 1),
    ])


def lock(size=64):
    s = size / 64
    return render(size, size, [
        (lambda x, y: max(ring(x, y, 32 * s, 26 * s, 12 * s, 5 * s), y - 30 * s), LIGHT, 1),
        (lambda x, y: rounded_box(x, y, 32 * s, 42 * s, 18 * s, 14 * s, 4 * s), LIGHT, 1),
        (lambda x, y: circle(x, y, 32 * s, 40 * s, 3.5 * s), NAVY, 1),
        (lambda x, y: rounded_box(x, y, 32 * s, 46 * s, 1.6 * s, 5 * s, 1.5 * s), NAVY, 1),
    ])


def logo(size=192):
    """A planet with a tilted orbit and a satellite: the program's mark."""
    s = size / 192
    c = 96 * s
    tilt = math.radians(-25)

    def orbit(x, y):
        # An ellipse ring, approximated by scaling the rotated frame.
        dx, dy = x - c, y - c
        rx = dx * math.cos(tilt) - dy * math.sin(tilt)
        ry = dx * math.sin(tilt) + dy * math.cos(tilt)
        return abs(math.hypot(rx, ry * 2.6) - 80 * s) / 1.9 - 3.2 * s

    def planet_colour(x, y):
        t = max(0.0, min(1.0, ((x - c) + (y - c)) / (110 * s) + 0.5))
        return tuple(a + (b - a) * t for a, b in zip((95, 190, 240), (12, 88, 140)))

    sat_x, sat_y = c + 80 * s * math.cos(tilt) * 0.93, c + 80 * s * math.sin(tilt) * 0.93 / 2.6 * 1.0
    return render(size, size, [
        (lambda x, y: circle(x, y, c, c, 92 * s), NAVY, 1),
        (lambda x, y: ring(x, y, c, c, 90 * s, 3 * s), BLUE, 1),
        (lambda x, y: circle(x, y, c, c, 44 * s), planet_colour, 1),
        (lambda x, y: max(orbit(x, y), -(circle(x, y, c, c, 47 * s)) if y < c - 2 * s else orbit(x, y)), CYAN, 1),
        (lambda x, y: circle(x, y, c - 95 * s * math.cos(tilt) * 0.84, c + 42 * s, 9 * s), CYAN, 1),
    ])


def gradient_panel(width, height, top, bottom, dots):
    def colour(x, y):
        t = y / height
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))

    layers = [(lambda x, y: -1.0, colour, 1)]
    if dots:
        step = 24

        def grid(x, y):
            gx = (x % step) - step / 2
            gy = (y % step) - step / 2
            return math.hypot(gx, gy) - 1.1

        layers.append((grid, BLUE, 0.35))
    return render(width, height, layers)


def waves(width=1200, height=200):
    def line(offset, amplitude, period):
        return lambda x, y: abs(y - (height / 2 + offset + amplitude * math.sin(2 * math.pi * x / period))) - 0.8

    return render(width, height, [
        (line(-30, 18, 420), BLUE, 0.55),
        (line(0, 24, 520), BLUE, 0.4),
        (line(30, 16, 360), CYAN, 0.3),
    ])


def prompt(width=720, height=96):
    return render(width, height, [
        (lambda x, y: rounded_box(x, y, width / 2, height / 2, width / 2 - 2, height / 2 - 2, 12), (10, 30, 46), 0.9),
        (lambda x, y: abs(rounded_box(x, y, width / 2, height / 2, width / 2 - 3, height / 2 - 3, 12)) - 1, CYAN, 0.8),
    ])


def ico(images):
    """A Windows icon holding PNG images, largest last; sizes of 256 are written as 0."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    (OUT / "images").mkdir(parents=True, exist_ok=True)
    files = {
        "images/person.png": person(),
        "images/lock.png": lock(),
        "images/logo2.png": logo(),
        "images/login-bg.png": gradient_panel(360, 420, (22, 52, 78), (12, 28, 42), dots=True),
        "images/login-bg2.png": waves(),
        "images/prompt-bg.png": prompt(),
        "favico.ico": ico([(16, logo(16)), (32, logo(32)), (48, logo(48)), (256, logo(256))]),
    }
    for name, data in files.items():
        (OUT / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()

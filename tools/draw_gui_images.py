#!/usr/bin/env python3
"""Draws the desktop program's icons and images into src/gui/res/ (PNG, and the spinner as GIF).

Every picture is made here from simple shapes, so the program carries no artwork from elsewhere.
Run it again after changing a drawing: python3 tools/draw_gui_images.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "src", "gui", "res")


class Canvas:
    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def blend(self, x, y, rgba, cover=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        r, g, b, a = rgba
        a = a / 255.0 * min(cover, 1.0)
        d = self.px[y * self.w + x]
        da = d[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            d[i] = int(round((c * a + d[i] * da * (1 - a)) / oa))
        d[3] = int(round(oa * 255))

    def shape(self, inside, rgba, box=None):
        """Fills the points for which inside(x, y) holds, 4x4 supersampled for smooth edges."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)))):
                n = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
                if n:
                    self.blend(x, y, rgba, n / 16.0)

    def circle(self, cx, cy, r, rgba):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, rgba, (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))

    def ring(self, cx, cy, r0, r1, rgba):
        self.shape(lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1, rgba)

    def rect(self, x0, y0, x1, y1, rgba):
        self.shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, rgba, (x0 - 1, y0 - 1, x1 + 1, y1 + 1))

    def poly(self, pts, rgba):
        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, rgba, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def line(self, x0, y0, x1, y1, width, rgba):
        dx, dy = x1 - x0, y1 - y0
        ln = math.hypot(dx, dy) or 1
        def inside(x, y):
            t = max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / (ln * ln)))
            return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2
        self.shape(inside, rgba, (min(x0, x1) - width, min(y0, y1) - width, max(x0, x1) + width, max(y0, y1) + width))

    def png(self):
        raw = b"".join(b"\0" + bytes(c for p in self.px[y * self.w:(y + 1) * self.w] for c in p) for y in range(self.h))
        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


GOLD = (214, 160, 38, 255)
DARK = (60, 60, 70, 255)
BLUE = (40, 110, 190, 255)
GREEN = (40, 150, 70, 255)
RED = (190, 50, 40, 255)
GREY = (150, 150, 155, 255)
WHITE = (255, 255, 255, 255)
TEAL = (30, 140, 150, 255)


def coin(c, s, colour=GOLD, mark=WHITE):
    """The program's mark: a coin with a quill-like stroke across it."""
    c.circle(s / 2, s / 2, s * 0.46, colour)
    c.ring(s / 2, s / 2, s * 0.36, s * 0.40, mark)
    c.line(s * 0.34, s * 0.70, s * 0.66, s * 0.30, s * 0.09, mark)
    c.circle(s * 0.66, s * 0.30, s * 0.06, mark)


def arrow(c, s, x0, y0, x1, y1, colour):
    c.line(x0 * s, y0 * s, x1 * s, y1 * s, s * 0.14, colour)
    ang = math.atan2(y1 - y0, x1 - x0)
    hx, hy = x1 * s, y1 * s
    l = s * 0.3
    c.poly([(hx + math.cos(ang) * l * 0.4, hy + math.sin(ang) * l * 0.4),
            (hx + math.cos(ang + 2.4) * l, hy + math.sin(ang + 2.4) * l),
            (hx + math.cos(ang - 2.4) * l, hy + math.sin(ang - 2.4) * l)], colour)


def page(c, s, colour=WHITE, edge=DARK):
    c.rect(s * 0.2, s * 0.1, s * 0.8, s * 0.9, edge)
    c.rect(s * 0.25, s * 0.15, s * 0.75, s * 0.85, colour)


def clock(c, s, part, colour):
    """A status dial: part out of 5 of the circle filled."""
    c.ring(s / 2, s / 2, s * 0.36, s * 0.45, colour)
    if part > 0:
        end = part / 5.0 * 2 * math.pi
        def inside(x, y):
            dx, dy = x - s / 2, y - s / 2
            if dx * dx + dy * dy > (s * 0.32) ** 2:
                return False
            a = math.atan2(dx, -dy) % (2 * math.pi)
            return a <= end
        c.shape(inside, colour)


def lock(c, s, closed):
    c.rect(s * 0.22, s * 0.45, s * 0.78, s * 0.9, GOLD)
    if closed:
        c.ring(s / 2, s * 0.42, s * 0.14, s * 0.22, DARK)
        c.rect(s * 0.22, s * 0.45, s * 0.78, s * 0.9, GOLD)
    else:
        c.ring(s * 0.66, s * 0.30, s * 0.14, s * 0.22, DARK)
        c.rect(s * 0.22, s * 0.45, s * 0.78, s * 0.9, GOLD)
    c.circle(s / 2, s * 0.65, s * 0.07, DARK)


def bars(c, s, n):
    for i in range(4):
        h = (i + 1) * 0.2
        c.rect(s * (0.1 + i * 0.22), s * (0.9 - h), s * (0.25 + i * 0.22), s * 0.9, GREEN if i < n else GREY)


def pick(c, s, colour):
    c.line(s * 0.2, s * 0.85, s * 0.7, s * 0.3, s * 0.12, (120, 80, 40, 255))
    c.poly([(s * 0.35, s * 0.15), (s * 0.9, s * 0.25), (s * 0.85, s * 0.5), (s * 0.6, s * 0.35)], colour)


ICONS = {
    "add": lambda c, s: (c.rect(s * .42, s * .15, s * .58, s * .85, GREEN), c.rect(s * .15, s * .42, s * .85, s * .58, GREEN)),
    "remove": lambda c, s: c.rect(s * .15, s * .42, s * .85, s * .58, RED),
    "address-book": lambda c, s: (page(c, s, (250, 240, 210, 255)), c.rect(s * .12, s * .1, s * .28, s * .9, BLUE)),
    "corvane": lambda c, s: coin(c, s),
    "corvane_testnet": lambda c, s: coin(c, s, TEAL),
    "toolbar": lambda c, s: coin(c, s),
    "toolbar_testnet": lambda c, s: coin(c, s, TEAL),
    "debugwindow": lambda c, s: (c.rect(s * .1, s * .15, s * .9, s * .85, DARK), c.line(s * .25, s * .35, s * .4, s * .5, s * .07, GREEN), c.line(s * .4, s * .5, s * .25, s * .65, s * .07, GREEN)),
    "edit": lambda c, s: (c.line(s * .2, s * .8, s * .75, s * .25, s * .16, GOLD), c.poly([(s * .12, s * .88), (s * .15, s * .7), (s * .3, s * .85)], DARK)),
    "editcopy": lambda c, s: (page(c, s), c.rect(s * .35, s * .3, s * .9, s * .95, DARK), c.rect(s * .4, s * .35, s * .85, s * .9, WHITE)),
    "editpaste": lambda c, s: (c.rect(s * .2, s * .15, s * .8, s * .9, (150, 100, 50, 255)), c.rect(s * .3, s * .3, s * .7, s * .85, WHITE)),
    "export": lambda c, s: (page(c, s), arrow(c, s, .35, .6, .8, .6, BLUE)),
    "filesave": lambda c, s: (c.rect(s * .12, s * .12, s * .88, s * .88, BLUE), c.rect(s * .28, s * .12, s * .72, s * .4, WHITE), c.rect(s * .25, s * .6, s * .75, s * .88, (220, 220, 230, 255))),
    "history": lambda c, s: (clock(c, s, 0, DARK), c.line(s * .5, s * .5, s * .5, s * .25, s * .07, DARK), c.line(s * .5, s * .5, s * .68, s * .55, s * .07, DARK)),
    "key": lambda c, s: (c.ring(s * .3, s * .5, s * .1, s * .2, GOLD), c.rect(s * .48, s * .45, s * .9, s * .55, GOLD), c.rect(s * .75, s * .55, s * .82, s * .7, GOLD)),
    "lock_closed": lambda c, s: lock(c, s, True),
    "lock_open": lambda c, s: lock(c, s, False),
    "mining": lambda c, s: pick(c, s, GREY),
    "mining_active": lambda c, s: pick(c, s, GREEN),
    "mining_inactive": lambda c, s: pick(c, s, RED),
    "options": lambda c, s: (c.ring(s / 2, s / 2, s * .15, s * .38, GREY), [c.line(s / 2, s / 2, s / 2 + math.cos(a) * s * .45, s / 2 + math.sin(a) * s * .45, s * .14, GREY) for a in [i * math.pi / 4 for i in range(8)]], c.circle(s / 2, s / 2, s * .15, (0, 0, 0, 0))),
    "overview": lambda c, s: (c.poly([(s * .1, s * .5), (s * .5, s * .12), (s * .9, s * .5)], RED), c.rect(s * .2, s * .5, s * .8, s * .88, (230, 220, 190, 255)), c.rect(s * .42, s * .62, s * .58, s * .88, DARK)),
    "qrcode": lambda c, s: [c.rect(s * (.1 + (i % 4) * .2), s * (.1 + (i // 4) * .2), s * (.28 + (i % 4) * .2), s * (.28 + (i // 4) * .2), DARK) for i in range(16) if (i * 7 + 3) % 5 < 3],
    "quit": lambda c, s: (c.ring(s / 2, s * .55, s * .28, s * .38, RED), c.rect(s * .44, s * .08, s * .56, s * .5, RED)),
    "receiving_addresses": lambda c, s: (page(c, s, (250, 240, 210, 255)), arrow(c, s, .5, .2, .5, .7, GREEN)),
    "send": lambda c, s: arrow(c, s, .15, .5, .75, .5, RED),
    "synced": lambda c, s: (c.circle(s / 2, s / 2, s * .45, GREEN), c.line(s * .27, s * .52, s * .43, s * .68, s * .1, WHITE), c.line(s * .43, s * .68, s * .75, s * .33, s * .1, WHITE)),
    "transaction_confirmed": lambda c, s: (c.line(s * .2, s * .52, s * .42, s * .75, s * .14, GREEN), c.line(s * .42, s * .75, s * .82, s * .25, s * .14, GREEN)),
    "tx_inout": lambda c, s: (arrow(c, s, .2, .3, .75, .3, GREEN), arrow(c, s, .8, .7, .25, .7, RED)),
    "tx_input": lambda c, s: arrow(c, s, .2, .5, .75, .5, GREEN),
    "tx_output": lambda c, s: arrow(c, s, .8, .5, .25, .5, RED),
    "tx_mined": lambda c, s: pick(c, s, GOLD),
}
for i in range(5):
    ICONS["connect_%d" % i] = (lambda n: lambda c, s: bars(c, s, n))(i)
for i in range(6):
    ICONS["transaction_%d" % i] = (lambda n: lambda c, s: clock(c, s, n, BLUE))(i)


def lzw_gif_frame(indices, bits=8):
    """GIF LZW with a clear code before the table would grow past 9-bit codes: larger than an
    adaptive encoder, but short and exactly to the format."""
    clear, end = 1 << bits, (1 << bits) + 1
    codes = []
    for i, v in enumerate(indices):
        if i % 250 == 0:
            codes.append(clear)
        codes.append(v)
    codes += [clear, end]
    out, acc, n = bytearray(), 0, 0
    for cd in codes:
        acc |= cd << n
        n += bits + 1
        while n >= 8:
            out.append(acc & 0xff)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xff)
    data = bytearray([bits])
    for k in range(0, len(out), 255):
        blk = out[k:k + 255]
        data += bytes([len(blk)]) + blk
    return bytes(data + b"\0")


def spinner(s=16, frames=12):
    """An animated GIF of a dot running round a ring (Qt reads GIF without extra plug-ins)."""
    palette = [(255, 255, 255)] + [(int(255 - k * 12), int(255 - k * 12), int(255 - k * 6)) for k in range(1, 17)]
    palette += [(0, 0, 0)] * (256 - len(palette))
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", s, s, 0xf7, 0, 0))
    out += bytes(c for p in palette for c in p)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in range(frames):
        idx = []
        for y in range(s):
            for x in range(s):
                dx, dy = x + 0.5 - s / 2, y + 0.5 - s / 2
                r = math.hypot(dx, dy)
                v = 0
                if s * 0.25 <= r <= s * 0.47:
                    a = (math.atan2(dx, -dy) / (2 * math.pi) * frames - f) % frames
                    v = max(1, 16 - int(a * 16 / frames))
                idx.append(v)
        out += b"\x21\xf9\x04\x08" + struct.pack("<H", 8) + b"\x00\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, s, s, 0)
        out += lzw_gif_frame(idx)
    out += b"\x3b"
    return bytes(out)


def paste_coin(c, size, x0, y0):
    """Draws the mark at size pixels with its top-left corner at (x0, y0)."""
    sub = Canvas(size, size)
    coin(sub, size)
    for y in range(size):
        for x in range(size):
            p = sub.px[y * size + x]
            if p[3]:
                c.blend(x + x0, y + y0, p, 1.0)


def splash(w=480, h=320):
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            t = y / h
            c.px[y * w + x] = [int(28 + 30 * t), int(36 + 20 * t), int(52 + 40 * t), 255]
    paste_coin(c, 160, (w - 160) // 2, 50)
    return c


def about(w=128, h=256):
    c = Canvas(w, h, (28, 36, 52, 255))
    paste_coin(c, 100, 14, 20)
    return c


def main():
    os.makedirs(os.path.join(RES, "icons"), exist_ok=True)
    os.makedirs(os.path.join(RES, "images"), exist_ok=True)
    os.makedirs(os.path.join(RES, "movies"), exist_ok=True)
    for name, draw in sorted(ICONS.items()):
        c = Canvas(32, 32)
        draw(c, 32)
        with open(os.path.join(RES, "icons", name + ".png"), "wb") as f:
            f.write(c.png())
    with open(os.path.join(RES, "images", "splash.png"), "wb") as f:
        f.write(splash().png())
    with open(os.path.join(RES, "images", "about.png"), "wb") as f:
        f.write(about().png())
    with open(os.path.join(RES, "movies", "update_spinner.gif"), "wb") as f:
        f.write(spinner())
    print("%d icons, 2 images, 1 animation" % len(ICONS))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""page_check.py DIR: what headless Chromium made of a page of
hixutil-analyze --html, as scripts/analyze-picture leaves it in DIR.

Fails (exit 1, each fault a line) unless:
- page.dom, the page as the browser holds it, has the plots (the path, the
  time line, a histogram, a field over time), each an <svg> whose
  data-marks equals the elements of class "mark" the browser found in it,
  and more than none;
- page.png is a picture of at least 600 x 600 pixels, with colour in it
  (many colours, and not nearly all of it background);
- console.log, the browser's log, holds no console line (the page has no
  script; an error of the page's is one);
- net.json, the browser's network log, names no URL: the page fetched
  nothing.
"""
import json
import os
import struct
import sys
import zlib
from html.parser import HTMLParser


class Plots(HTMLParser):
    def __init__(self):
        super().__init__()
        self.plots, self.open = {}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "svg" and a.get("id", "").startswith("plot-"):
            self.open = a["id"]
            self.plots[self.open] = [int(a.get("data-marks", "-1")), 0]
        elif self.open and "mark" in (a.get("class") or "").split():
            self.plots[self.open][1] += 1

    def handle_endtag(self, tag):
        if tag == "svg":
            self.open = None


def png_pixels(path):
    """Width, height and the rows of RGB(A) pixels of an 8-bit PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, idat, w = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError("PNG of depth %d, colour type %d" % (depth, colour))
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


def main():
    d = sys.argv[1]
    faults = []
    page = Plots()
    page.feed(open(os.path.join(d, "page.dom"), encoding="utf-8").read())
    for want in ("plot-path", "plot-timeline", "plot-histogram-", "plot-field-"):
        if not any(p == want or (want.endswith("-") and p.startswith(want)) for p in page.plots):
            faults.append("no plot %s in the page" % want)
    for name, (said, drawn) in sorted(page.plots.items()):
        if said != drawn or drawn == 0:
            faults.append("%s: %d marks drawn, the page says %d" % (name, drawn, said))
    try:
        w, h, bpp, rows = png_pixels(os.path.join(d, "page.png"))
        colours, background = set(), 0
        for row in rows[::3]:
            for x in range(0, w * bpp, 3 * bpp):
                px = row[x:x + 3]
                colours.add(px)
                background += px in (b"\xff\xff\xff", b"\xfb\xfb\xfb", b"\xf6\xf6\xf6")
        sampled = len(rows[::3]) * len(range(0, w * bpp, 3 * bpp))
        if w < 600 or h < 600:
            faults.append("page.png is %d x %d" % (w, h))
        if len(colours) < 50:
            faults.append("page.png has %d colours" % len(colours))
        if background > 0.97 * sampled:
            faults.append("page.png is %.1f %% background" % (100.0 * background / sampled))
    except (OSError, ValueError, zlib.error) as e:
        faults.append("page.png: %s" % e)
    for line in open(os.path.join(d, "console.log"), errors="replace"):
        if ":CONSOLE" in line or "Uncaught" in line:
            faults.append("console: " + line.strip())
    urls = set()
    for event in json.load(open(os.path.join(d, "net.json"))).get("events", []):
        params = event.get("params") or {}
        for key in ("url", "original_url"):
            if key in params:
                urls.add(params[key])
    for url in sorted(urls):
        faults.append("fetched " + url)
    for f in faults:
        print("page_check: " + f)
    if not faults:
        print("page_check: %d plots drawn (%s), %d x %d picture, no console line, nothing fetched"
              % (len(page.plots), ", ".join("%s %d" % (p, n[1]) for p, n in sorted(page.plots.items())), w, h))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

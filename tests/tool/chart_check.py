"""Checks an SVG bar chart of nsens: it parses as XML (SVG 1.1 root), and
rendered by rsvg-convert its bars' pixel lengths are in the ratio of the
values they stand for.

usage: chart_check.py CHART.svg OUT.png VALUE...   (values in bar order)
Prints what it measured; exits 1 on a mismatch."""
import subprocess
import sys
import xml.etree.ElementTree as ET

from PIL import Image

SVG = "{http://www.w3.org/2000/svg}"


def main():
    svg, png, values = sys.argv[1], sys.argv[2], [float(v) for v in sys.argv[3:]]
    root = ET.parse(svg).getroot()
    assert root.tag == SVG + "svg" and root.get("version") == "1.1", root.tag
    width = int(root.get("width"))
    bars = [r for r in root.iter(SVG + "rect") if r.get("class") == "bar"]
    assert len(bars) == len(values), (len(bars), len(values))
    subprocess.run(["rsvg-convert", "-o", png, svg], check=True)
    image = Image.open(png).convert("RGB")
    assert image.size[0] == width, image.size
    lengths = []
    for bar in bars:
        x0 = float(bar.get("x"))
        # A row near the bar's top, above the whiskers' caps.
        y = int(float(bar.get("y"))) + 2
        colour = tuple(int(bar.get("fill")[i:i + 2], 16) for i in (1, 3, 5))
        # Count the bar's colour from its start.
        x = int(x0) + 1
        while x < image.size[0] and image.getpixel((x, y)) == colour:
            x += 1
        lengths.append(x - x0 if x > int(x0) + 1 else 0.0)
    top = max(range(len(values)), key=lambda i: values[i])
    failed = False
    for value, length in zip(values, lengths):
        want = lengths[top] * value / values[top]
        ok = abs(length - want) <= 1.5
        failed |= not ok
        print(f"value {value:.6g}: {length:.1f} px, expected {want:.1f} px"
              + ("" if ok else "  MISMATCH"))
    assert lengths[top] > width / 3, lengths[top]
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

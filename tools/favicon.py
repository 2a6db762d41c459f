#!/usr/bin/env python3
"""Draws the settings page's favicon: the brand mark (tools/brand_mark.py) as a 64 x 64 RGBA PNG.

Usage: tools/favicon.py [output]   (default: web/favicon.png beside this script's parent)
"""

import sys
from pathlib import Path

import brand_mark

SIZE = 64


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web" / "favicon.png"
    data = brand_mark.png(brand_mark.render(SIZE))
    out.write_bytes(data)
    print(f"{out}: {len(data)} bytes")


if __name__ == "__main__":
    main()

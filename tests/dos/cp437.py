"""Code page 437 as the PC's text screen shows it: every byte a glyph.

Python's cp437 codec takes 00h-1Fh and 7Fh for control characters; on the
screen they are glyphs (10h is the program's mark). 00h shows as a blank,
as in promburn-sim's screen.
"""

_LOW = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
        "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")

GLYPHS = "".join(_LOW[b] if b < 0x20 else "\u2302" if b == 0x7F else bytes([b]).decode("cp437")
                 for b in range(256))


def glyphs(data):
    """The characters that the screen shows for these bytes."""
    return "".join(GLYPHS[b] for b in data)

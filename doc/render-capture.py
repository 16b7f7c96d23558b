#!/usr/bin/python3
"""Renders a `tmux capture-pane -e -p` capture as a PNG terminal window.

Usage: render-capture.py CAPTURE OUTPUT.png COLUMNS ROWS [CURSOR_X CURSOR_Y]

Understands the select-graphic-rendition sequences that tmux writes for a
screen: reset, bold, the eight colours and their bright forms (foreground and
background), 256-colour and true-colour codes, and the defaults 39 and 49.
Needs Debian's python3-pil and fonts-dejavu-core.
"""

import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
BOLD_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
FONT_SIZE = 16
PADDING = 12
TITLE_HEIGHT = 28

BACKGROUND = (24, 24, 28)
FOREGROUND = (215, 215, 215)
# The eight terminal colours, then their bright forms, chosen to read well on
# the dark background.
PALETTE = [
    (40, 40, 40), (230, 80, 80), (90, 200, 90), (220, 190, 70),
    (90, 140, 255), (210, 110, 220), (70, 200, 200), (215, 215, 215),
    (110, 110, 110), (255, 120, 120), (130, 230, 130), (250, 220, 110),
    (140, 180, 255), (240, 150, 250), (120, 230, 230), (255, 255, 255),
]

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def colour_256(number):
    if number < 16:
        return PALETTE[number]
    if number < 232:
        number -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return steps[number // 36], steps[number // 6 % 6], steps[number % 6]
    grey = 8 + 10 * (number - 232)
    return grey, grey, grey


def apply_sgr(parameters, state):
    codes = [int(code) if code else 0 for code in re.split(r"[;:]", parameters)] or [0]
    index = 0
    while index < len(codes):
        code = codes[index]
        if code == 0:
            state.update(fg=None, bg=None, bold=False)
        elif code == 1:
            state["bold"] = True
        elif code == 22:
            state["bold"] = False
        elif 30 <= code <= 37:
            state["fg"] = PALETTE[code - 30]
        elif 90 <= code <= 97:
            state["fg"] = PALETTE[code - 90 + 8]
        elif code == 39:
            state["fg"] = None
        elif 40 <= code <= 47:
            state["bg"] = PALETTE[code - 40]
        elif 100 <= code <= 107:
            state["bg"] = PALETTE[code - 100 + 8]
        elif code == 49:
            state["bg"] = None
        elif code in (38, 48) and index + 1 < len(codes):
            key = "fg" if code == 38 else "bg"
            if codes[index + 1] == 5 and index + 2 < len(codes):
                state[key] = colour_256(codes[index + 2])
                index += 2
            elif codes[index + 1] == 2 and index + 4 < len(codes):
                state[key] = tuple(codes[index + 2:index + 5])
                index += 4
        index += 1


def cells(capture, columns, rows):
    """Yields (row, column, character, state) for every character on screen."""
    state = {"fg": None, "bg": None, "bold": False}
    for row, line in enumerate(capture.split("\n")[:rows]):
        column = 0
        position = 0
        while position < len(line):
            found = SGR.match(line, position)
            if found:
                apply_sgr(found.group(1), state)
                position = found.end()
                continue
            if line[position] == "\x1b":  # some other sequence: skip its introducer
                position += 1
                continue
            if column < columns:
                yield row, column, line[position], dict(state)
            column += 1
            position += 1


def main():
    if len(sys.argv) not in (5, 7):
        sys.exit(__doc__)
    columns, rows = int(sys.argv[3]), int(sys.argv[4])
    with open(sys.argv[1], encoding="utf-8", errors="replace") as file:
        capture = file.read()
    font = ImageFont.truetype(FONT, FONT_SIZE)
    bold_font = ImageFont.truetype(BOLD_FONT, FONT_SIZE)
    cell_width = round(font.getlength("M"))
    ascent, descent = font.getmetrics()
    cell_height = ascent + descent + 2

    width = 2 * PADDING + columns * cell_width
    height = TITLE_HEIGHT + 2 * PADDING + rows * cell_height
    image = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(image)

    # A plain window title bar, so that the picture reads as a terminal.
    draw.rectangle([0, 0, width, TITLE_HEIGHT], fill=(52, 52, 58))
    for number, colour in enumerate([(237, 106, 94), (245, 191, 79), (98, 197, 84)]):
        x = PADDING + number * 20
        draw.ellipse([x, 8, x + 12, 20], fill=colour)
    title = f"duel \u2014 {columns}\u00d7{rows}"
    draw.text(((width - font.getlength(title)) / 2, 5), title, font=font, fill=(190, 190, 190))

    origin_x, origin_y = PADDING, TITLE_HEIGHT + PADDING
    for row, column, character, state in cells(capture, columns, rows):
        x = origin_x + column * cell_width
        y = origin_y + row * cell_height
        if state["bg"] is not None:
            draw.rectangle([x, y, x + cell_width - 1, y + cell_height - 1], fill=state["bg"])
        if character != " ":
            draw.text((x, y + 1), character, font=bold_font if state["bold"] else font,
                      fill=state["fg"] or FOREGROUND)

    if len(sys.argv) == 7:
        x = origin_x + int(sys.argv[5]) * cell_width
        y = origin_y + int(sys.argv[6]) * cell_height
        draw.rectangle([x, y + 1, x + cell_width - 1, y + cell_height - 1], fill=FOREGROUND)

    image.save(sys.argv[2], optimize=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Counts the pixels of a picture near given colours inside a box, for the browser tests.

    picture_colours.py <picture> <left> <top> <right> <bottom> <red>,<green>,<blue>,<tolerance> ...

prints, for each colour in order, how many pixels of the box (right and bottom excluded) differ from it by at most
the tolerance in each of red, green and blue, separated by blanks. Needs python3-pil.
"""
import sys

from PIL import Image


def main(args):
    picture, box, colours = args[0], tuple(int(v) for v in args[1:5]), args[5:]
    pixels = list(Image.open(picture).convert("RGB").crop(box).getdata())
    counts = []
    for colour in colours:
        red, green, blue, near = (int(v) for v in colour.split(","))
        wanted = (red, green, blue)
        counts.append(sum(1 for pixel in pixels if all(abs(c - w) <= near for c, w in zip(pixel, wanted))))
    print(" ".join(str(count) for count in counts))


if __name__ == "__main__":
    main(sys.argv[1:])

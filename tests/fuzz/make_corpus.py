#!/usr/bin/env python3
"""Writes the seed corpus of the two fuzzers into corpus/state and corpus/engine.

State inputs: the first byte picks the delivery (0: the rest is the raw block a host hands over,
1: the rest is XML text that the fuzzer wraps the way the plug-in wraps its state).
Engine inputs: a script of requests and blocks; see EngineFuzzer.cpp for the byte layout.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    path = os.path.join(here, "corpus", folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def wrapped(text):
    body = text.encode() + b"\0"
    return struct.pack("<II", 0x21324356, len(body)) + body


def state(width='0', params=(("mode", "0.0"), ("amount", "60.0"), ("output", "0.0"), ("bypass", "0.0")),
          root="TonicState"):
    children = "".join('<PARAM id="%s" value="%s"/>' % p for p in params)
    width_attr = "" if width is None else ' uiWidth="%s"' % width
    return '<?xml version="1.0" encoding="UTF-8"?>\n<%s%s>%s</%s>' % (root, width_attr, children, root)


valid = state(width="1100", params=(("mode", "2.0"), ("amount", "35.5"), ("output", "-3.2"), ("bypass", "1.0")))
write("state", "valid-raw", b"\0" + wrapped(valid))
write("state", "valid-text", b"\1" + valid.encode())
write("state", "default-text", b"\1" + state().encode())
write("state", "wrong-root", b"\1" + state(root="OtherPlugin").encode())
write("state", "huge-width", b"\1" + state(width="99999999999999999999").encode())
write("state", "negative-width", b"\1" + state(width="-2147483648").encode())
write("state", "text-width", b"\1" + state(width="wide").encode())
write("state", "no-width", b"\1" + state(width=None).encode())
write("state", "missing-param", b"\1" + state(params=(("mode", "3"), ("output", "6.0"))).encode())
write("state", "duplicate-param",
      b"\1" + state(params=(("mode", "1"), ("mode", "3"), ("amount", "10"), ("amount", "90"))).encode())
write("state", "wrong-types",
      b"\1" + state(params=(("mode", "abc"), ("amount", "nan"), ("output", "inf"), ("bypass", "-1e40"))).encode())
write("state", "out-of-range",
      b"\1" + state(params=(("mode", "7"), ("amount", "1e40"), ("output", "-99"), ("bypass", "5"))).encode())
write("state", "garbled", b"\1" + valid.encode()[:-20] + b"<PARAM id=\"amount\" value=")
write("state", "truncated-block", b"\0" + wrapped(valid)[:40])
write("state", "random-bytes", b"\0" + bytes((i * 73 + 11) % 256 for i in range(96)))


def engine(mode, rate_index, max_block, ops):
    return bytes([mode, rate_index]) + struct.pack("<H", max_block - 1) + bytes(ops)


def noise(n, level_index, inverted=False):
    """n must stay below three prepared blocks plus two, or the fuzzer wraps it."""
    op = 6 | (8 if inverted else 0)
    return [op] + list(struct.pack("<H", n)) + [level_index]


def raw(samples, same_channels=True):
    op = 5 | (8 if same_channels else 0)
    out = [op, len(samples)]
    for s in samples:
        out += list(struct.pack("<f", s))
    return out


extremes = [float("nan"), float("inf"), float("-inf"), 1.0e-40, -1.0e-45, 5000.0, -1.0e30, 0.5]
amount_full = [1] + list(struct.pack("<f", 1.0))

write("engine", "steady-mode-a", engine(0, 2, 512, amount_full + noise(1500, 14) * 4))
write("engine", "fade-pile-up",
      engine(0, 2, 256, noise(700, 13) + [0, 1] + noise(300, 13) + [0, 2] + noise(300, 13) + [0, 3]
             + noise(1500, 13) * 3))
write("engine", "bypass-extremes",
      engine(1, 1, 128, [3, 1] + noise(380, 12) * 3 + raw(extremes) + raw(extremes, same_channels=False)
             + [3, 0] + raw(extremes)))
write("engine", "reset-in-fade",
      engine(2, 2, 64, noise(190, 15) * 2 + [0, 0] + noise(190, 15) * 4 + [4] + noise(190, 15) * 3))
write("engine", "reprepare-loud",
      engine(3, 3, 1024, [2, 255] + noise(3000, 23) + [0x37, 4, 0x20, 0x01] + noise(2000, 23, True)))
write("engine", "high-quality-loud-then-bypassed",
      engine(0, 2, 512, [0x77, 2] + list(struct.pack("<H", 511)) + amount_full + [2, 255] + noise(1500, 23) * 3
             + [0, 1] + noise(1500, 23) * 2 + [3, 1] + noise(1500, 12) * 3 + raw(extremes)))
write("engine", "nan-amount", engine(0, 2, 512, [1] + list(struct.pack("<f", float("nan"))) + noise(500, 14)))
extreme_gain = []
for g in (float("inf"), float("nan"), 1.0e30, -1.0e30):
    extreme_gain += [2 | 8] + list(struct.pack("<f", g)) + noise(500, 14)
write("engine", "extreme-output-gain", engine(0, 2, 512, extreme_gain))

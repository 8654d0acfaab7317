#!/usr/bin/env python3
"""Writes seed inputs for the server fuzzer (see server_fuzzer.cpp for the format):
a client opens a session and sends one well-formed control request per control code;
further seeds wait for an event and cancel it from an attached connection, run
management commands, subscribe to events while one is raised, and send requests
through a session's shared region, well-formed and not."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def blob(b):
    return u32(len(b)) + b


def frame(payload):
    return u32(len(payload)) + payload


def send(client, socket, data):
    """A step: `client` (0-3) sends `data`, connecting to `socket` (0-7) first if new."""
    return bytes([(client & 3) | ((socket & 7) << 2)]) + struct.pack("<H", len(data)) + data


def attach(client, opener):
    return bytes([(client & 3) | 0x20, opener & 3])


def close(client):
    return bytes([(client & 3) | 0x80])


def region(client, target, data):
    """A step: `client` writes `data` at the start of slot `target` (16 and up: the
    region's header) and publishes the slot's request."""
    return bytes([(client & 3) | 0x40, target]) + struct.pack("<H", len(data)) + data


def slot(sequence, payload, length=None):
    """A slot's words (state, sequence, payload length) and its payload at offset 64."""
    head = u32(1) + u32(sequence) + u32(len(payload) if length is None else length)
    return head + bytes(64 - len(head)) + payload


OPEN = frame(u32(1) + u32(1))
OPEN_SHARED = frame(u32(1) + u32(1) + u32(1))


def control_body(code, output_size, record, buffers):
    body = u32(3) + u32(code) + u32(output_size) + blob(record) + u32(len(buffers))
    for flags, data in buffers:
        body += u32(flags) + (blob(data) if flags & 1 else u32(len(data)))
    return body


def control(code, output_size, record, buffers):
    return frame(control_body(code, output_size, record, buffers))


def manage(*args):
    body = u32(10) + u32(len(args))
    for a in args:
        body += blob(a.encode())
    return frame(body)


def request(instance, code, output_size, record, buffers):
    return send(0, instance, OPEN) + send(0, instance, control(code, output_size, record, buffers))


def record(size, fields):
    r = bytearray(size)
    for offset, value in fields:
        r[offset:offset + 4] = u32(value)
    return bytes(r)


KEY_MODEXP = (0x222007, 32, record(104, [(12, 64), (16, 1), (20, 64), (24, 2), (28, 64), (32, 3), (36, 17), (40, 4),
                                         (92, 0x22)]),
              [(2, bytes(8)), (1, b"\x05" * 8), (1, b"\xfb" + b"\xff" * 7), (1, b"\x01\x00\x01")])
MATH_MUL = (0x22201B, 32, record(64, [(12, 64), (16, 1), (28, 32), (32, 2), (36, 32), (40, 3), (44, 64), (48, 4),
                                      (52, 4)]),
            [(1, b"\xfb" + b"\xff" * 7), (1, b"\x07" * 4), (1, b"\x09" * 4), (2, bytes(8))])

seeds = {
    "key_modexp": request(1, *KEY_MODEXP),
    "math_mul": request(0, *MATH_MUL),
    "rng": request(2, 0x222017, 32, record(104, [(12, 32), (16, 1), (20, 1)]), [(2, bytes(4))]),
    "crypto": request(1, 0x222003, 32, record(144, [(96, 0x25), (104, 1), (116, 2), (120, 1), (128, 1), (132, 32),
                                                    (136, 2), (140, 72)]),
                      [(1, bytes(range(32))), (2, bytes(72))]),
    "packet": request(1, 0x222033, 32, record(40, [(0, 21), (8, 1), (12, 2), (16, 3), (20, 4), (24, 5), (28, 64),
                                                   (32, 64), (36, 6)]),
                      [(2, bytes(20)), (1, bytes(24)), (1, bytes(8)), (1, bytes(40)), (3, bytes(64)), (1, bytes(64))]),
    "setup": request(0, 0x222037, 0, record(12, [(0, 21), (4, 1), (8, 2)]), [(1, bytes(64)), (2, bytes(40))]),
    "stats": request(0, 0x22201F, 40, record(8, [(0, 2), (4, 11)]), []),
    "info": request(0, 0x22200F, 32, u32(2), []),
    "selftest": request(1, 0x22200B, 32, b"", []),
    "wait": request(0, 0x22204B, 12, b"", []),
    "wait_cancelled": send(0, 0, OPEN) + send(0, 0, control(0x22204B, 12, b"", [])) + attach(1, 0)
    + send(1, 0, control(0x22204F, 0, b"", [])),
    "second_family_event": send(0, 3, OPEN) + send(0, 3, control(0x22204B, 12, b"", []))
    + send(2, 5, manage("event", "second:1", "2")),
    "manage_list": send(0, 5, manage("list")),
    "manage_stats": send(0, 5, manage("stats", "main:1")),
    "manage_wait_fail": send(0, 1, OPEN) + send(0, 1, control(0x22204B, 12, b"", []))
    + send(1, 5, manage("inject", "1", "wait-fail", "2")),
    "subscription": send(0, 5, manage("wmi", "events")) + send(1, 2, OPEN)
    + send(1, 2, control(0x222047, 0, b"", [])) + close(0),
    "split_frame": send(0, 1, OPEN[:3]) + send(0, 1, OPEN[3:]) + send(0, 1, control(0x222043, 4, b"", [])),
    "shared_board_count": send(0, 0, OPEN_SHARED) + region(0, 0, slot(1, control_body(0x222047, 4, b"", []))),
    "shared_math_mul": send(0, 0, OPEN_SHARED) + region(0, 3, slot(2, control_body(*MATH_MUL)))
    + region(0, 3, slot(3, control_body(*MATH_MUL))),
    "shared_key_modexp": send(0, 1, OPEN_SHARED) + region(0, 15, slot(9, control_body(*KEY_MODEXP))),
    "shared_length_beyond_slot": send(0, 0, OPEN_SHARED) + region(0, 1, slot(4, control_body(*MATH_MUL), 0xFFFFFFF0)),
    "shared_wait": send(0, 0, OPEN_SHARED) + region(0, 0, slot(5, control_body(0x22204B, 12, b"", []))),
    "shared_header": send(0, 2, OPEN_SHARED) + region(0, 16, b"\xff" * 72) + region(0, 0, slot(6, b"\x03")),
    "shared_then_close": send(0, 0, OPEN_SHARED) + attach(1, 0) + region(0, 2, slot(7, control_body(*MATH_MUL)))
    + close(0) + send(1, 0, control(0x222047, 4, b"", [])),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)

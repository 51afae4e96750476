#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/seed-*.

Inputs that the fuzzers found later sit beside them; run this again after changing the input
layout of a target. Session inputs: four header bytes (bit 0 of the first: download; bits 1-2:
block size 512, 1024, 8, 1; then the file; the position (its low four bits), whose bits 5-7 also choose the window
the server agreed to there; flags: bit 0 first reply, bits 2-3 retries, bits 4-5 the window
asked for 1, 2, 4, 16, bit 6 the block after 65535 numbered 0), then events whose low three bits
choose the kind (0 time-out, 1 oversized, 2 ACK near the last block sent, 3 DATA near
the next block, 4 ERROR, 5 OACK, 6 OACK of a block size and a window, 7 raw) and whose upper bits
choose the source (0: the server's transfer port).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Upload sources in the order the target makes them.
SIZES = [0, 1, 511, 512, 513, 1023, 1024, 1025, 3000, 1024 * 65537 + 300]
POSITIONS = [0, 1, 2, 3, 65534, 65535, 65536, 65537, 131070, 131071]
BLOCK_SIZES = {512: 0, 1024: 1, 8: 2, 1: 3}
STRANGER = 5 << 3          # 127.0.0.1, a port of its own
OTHER_ADDRESS = 6 << 3     # 127.0.0.2, the server's transfer port
REQUEST_PORT = 4 << 3      # 127.0.0.1, the server's request port


WINDOWS = {1: 0, 2: 1, 4: 2, 16: 3}


def header(download, block_size, file=0, position=0, flags=0, window=1, rollover_to=1,
           agreed=0):
    flags |= WINDOWS[window] << 4 | (0x40 if rollover_to == 0 else 0)
    return bytes([int(download) | BLOCK_SIZES[block_size] << 1, file, position | agreed << 5, flags])


def timeout():
    return bytes([0])


def oversized(source=0):
    return bytes([1 | source])


def ack(delta=0, source=0):
    return bytes([2 | source, delta & 0xFF])


def data(length, delta=0, seed=0x41, source=0):
    return bytes([3 | source, delta & 0xFF]) + struct.pack(">H", length) + bytes([seed])


def error(code, text_len=10, source=0):
    return bytes([4 | source]) + struct.pack(">HBB", code, text_len, 0)


def oack(options, source=0):
    text = b"".join(name.encode() + b"\0" + value.encode() + b"\0" for name, value in options)
    return bytes([5 | source, len(text)]) + text


def raw(packet, source=0):
    return bytes([7 | source]) + struct.pack(">H", len(packet)) + packet


def session_seeds():
    up, down = False, True
    seeds = {}
    # Uploads through a whole file, with and without options.
    seeds["upload-oack-1025"] = header(up, 512, file=7) + oack([("blksize", "1024")]) + ack() + ack()
    seeds["upload-ack0-3000"] = header(up, 512, file=8) + ack() * 8
    seeds["upload-empty"] = header(up, 512, file=0) + oack([("blksize", "1024"), ("tsize", "0")]) + ack()
    seeds["upload-exact-1024"] = header(up, 512, file=6) + oack([("blksize", "1024")]) + ack() * 2
    seeds["upload-blksize8"] = header(up, 512, file=4) + oack([("blksize", "8")]) + ack() * 70
    # Duplicate, late and early ACKs, losses, strays and an OACK in the middle.
    seeds["upload-duplicates"] = (header(up, 512, file=8) + ack() + ack(-1) + ack() + ack(+1) +
                                  timeout() + ack(-1) + ack() + oack([("blksize", "512")]) + ack() * 6)
    seeds["upload-strays"] = (header(up, 512, file=8) + ack(source=STRANGER) + ack(source=OTHER_ADDRESS)
                              + oack([("blksize", "1024")]) + ack(source=REQUEST_PORT) + ack() +
                              oversized(STRANGER) + oversized() + ack() + ack())
    seeds["upload-first-reply-elsewhere"] = (header(up, 512, file=3) + ack(source=OTHER_ADDRESS) +
                                             ack(source=REQUEST_PORT) + ack() + ack())
    seeds["upload-timeouts"] = header(up, 512, file=5, flags=3 << 2) + timeout() * 3 + ack() + timeout() * 5
    # Around the roll-over: block 65535 in flight, then 1, 2 of the next cycle.
    for pos in (4, 5, 6):
        seeds["upload-rollover-%d" % POSITIONS[pos]] = header(up, 1024, file=9, position=pos) + ack() * 4
    seeds["upload-rollover-late-ack"] = (header(up, 1024, file=9, position=5) + ack() + ack(-1) +
                                         ack(-2) + ack() + ack())
    seeds["upload-last-block"] = header(up, 1024, file=9, position=0x80) + ack()
    # Errors, unknown opcodes and short datagrams.
    seeds["upload-error-0"] = header(up, 512, file=8) + error(0)
    seeds["upload-error-negative"] = header(up, 512, file=8) + ack() + error(0xFFFF)
    seeds["upload-error-short"] = header(up, 512, file=8) + raw(b"\0\5\0") + raw(b"\0") + raw(b"") + ack()
    seeds["upload-request-opcode"] = header(up, 512, file=8) + ack() + raw(b"\0\2x\0octet\0")
    seeds["upload-data-in-upload"] = header(up, 512, file=8) + data(10) + ack()
    # Downloads.
    seeds["download-oack-3000"] = (header(down, 512) + oack([("blksize", "1024"), ("tsize", "3000")]) +
                                   data(1024) + data(1024) + data(952))
    seeds["download-no-options"] = header(down, 512) + data(512) + data(512) + data(0)
    seeds["download-duplicates"] = (header(down, 512) + data(512) + data(512, delta=-1) + data(512) +
                                    data(512, delta=+1) + timeout() + data(100))
    seeds["download-data0"] = header(down, 512) + data(512, delta=-1)
    seeds["download-overlong"] = header(down, 512) + oack([("blksize", "8")]) + data(9)
    seeds["download-ack-in-download"] = header(down, 512) + ack() + data(3)
    seeds["download-oack-twice"] = (header(down, 512) + oack([("tsize", "100")]) + timeout() +
                                    oack([("blksize", "1024")]) + data(1024) + oack([("blksize", "8")]) + data(1))
    seeds["download-timeouts"] = header(down, 512, flags=1 << 2) + timeout() * 3
    seeds["download-strays"] = (header(down, 512) + data(512, source=STRANGER) + data(512) +
                                data(512, source=OTHER_ADDRESS) + oversized(REQUEST_PORT) + data(1))
    for pos in (4, 5, 6, 8):
        seeds["download-rollover-%d" % POSITIONS[pos]] = (header(down, 1024, file=1, position=pos) +
                                                        data(1024) * 3 + data(5))
    seeds["download-rollover-stale-1"] = (header(down, 512, position=5) + data(512, delta=-65533) +
                                          data(512) + data(512, delta=-1) + data(7))
    seeds["download-blksize1"] = header(down, 1, position=2) + data(1) + data(1) + data(0)
    seeds["download-error-code-13"] = header(down, 512) + data(512) + error(13)
    # Windows: slides, a gap, copies of ACKs, a lost window, refused windows.
    w4 = oack([("blksize", "512"), ("windowsize", "4")])
    seeds["upload-window-4"] = header(up, 512, file=8, window=4) + w4 + ack() + ack()
    seeds["upload-window-gap"] = (header(up, 512, file=8, window=4) + w4 + ack(-2) + ack(-4) +
                                  ack() + ack(-2) + ack(-3) + ack())
    seeds["upload-window-timeout"] = (header(up, 512, file=8, window=4) + w4 + timeout() +
                                      ack() + timeout() + ack())
    seeds["upload-window-smaller"] = (header(up, 1024, file=8, window=16) +
                                      oack([("windowsize", "2")]) + ack() + ack(-1) + ack())
    seeds["upload-window-refused"] = header(up, 512, file=8, window=4) + oack([("windowsize", "5")])
    seeds["upload-window-0"] = header(up, 512, file=8, window=4) + oack([("windowsize", "0")])
    seeds["upload-window-rollover-0"] = (header(up, 1024, file=9, position=4, window=16, agreed=3,
                                                rollover_to=0) + ack() * 3 + ack(-2) + ack())
    seeds["upload-rollover-hint"] = (header(up, 1024, file=9, position=5, flags=1 << 2) + ack() +
                                     ack(-2) + timeout() * 3)  # block 1 is 2 after 65535
    seeds["download-window-4"] = (header(down, 512, window=4) + w4 + data(512) * 4 +
                                  data(512, delta=1) + data(512, delta=2) + data(512) * 2 +
                                  timeout() + data(512) * 2 + data(20))
    seeds["download-window-rollover-0"] = (header(down, 1024, position=5, window=16, agreed=3,
                                                  rollover_to=0) + data(1024) * 2 +
                                           data(1024, delta=1) + data(1024) * 3 + data(1))
    return seeds


def options_seeds():
    oack_ = lambda body: b"\0" + b"\0\6" + body
    request = lambda body: b"\1" + b"\0\2" + body
    return {
        "oack-blksize": oack_(b"blksize\0001024\0"),
        "oack-all-three": oack_(b"BLKSIZE\0 2048\0tsize\000123456\0window\0004\0"),
        "oack-blksize2-low-bits": oack_(b"blksize2\00070000\0"),
        "oack-unknown-then-known": oack_(b"timeout\0005\0blksize\0-1\0blksize\00065536\0"),
        "oack-name-at-end": oack_(b"tsize\0001\0blksize\0"),
        "oack-value-without-zero": oack_(b"tsize\00099999999999999999999999"),
        "oack-empty-name": oack_(b"\0blksize\0008\0"),
        "oack-signs-and-blanks": oack_(b"tsize\0 \t-42x\0window\0+0\0blksize\0abc\0"),
        "request-fields": request(b"KEL-ORA-NX\0octet\0tsize\0000\0blksize\0001024\0"),
        "request-without-mode-end": request(b"KEL-ORA-NX\0oct"),
    }


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    write("session", session_seeds())
    write("options", options_seeds())

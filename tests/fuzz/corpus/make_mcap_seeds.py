#!/usr/bin/env python3
"""Writes the seed inputs of host_mcap_replay_fuzz.

Two records of two primitives, written as robothost records them: the
SensorFrame schema, the console's Log schema, a channel each, and the
frames in a chunk. seed-file is a whole indexed MCAP file (first byte 0),
seed-records the chunk's records alone (first byte 1), which the target
wraps in a file. Run from anywhere; it rewrites corpus/host_mcap_replay/.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
OUT = os.path.join(HERE, "host_mcap_replay")

MAGIC = b"\x89MCAP0\r\n"
TIME_BLOCK = ("\n" + "=" * 80 + "\nMSG: builtin_interfaces/Time\nint32 sec\nuint32 nanosec\n")
LOG_MSG = ("uint8 DEBUG=10\nuint8 INFO=20\nuint8 WARN=30\nuint8 ERROR=40\nuint8 FATAL=50\n\n"
           "builtin_interfaces/Time stamp\nuint8 level\nstring name\nstring msg\nstring file\n"
           "string function\nuint32 line\n")


def s(text):
    b = text.encode()
    return struct.pack("<I", len(b)) + b


def record(op, content):
    return struct.pack("<BQ", op, len(content)) + content


def schema(sid, name, text):
    return record(3, struct.pack("<H", sid) + s(name) + s("ros2msg") + s(text))


def channel(cid, sid, topic, metadata):
    entries = b"".join(s(k) + s(v) for k, v in metadata)
    return record(4, struct.pack("<HH", cid, sid) + s(topic) + s("cdr") +
                  struct.pack("<I", len(entries)) + entries)


def frame(rec, number, value, micros):
    payload = b"\x00\x01\x00\x00" + struct.pack("<iIQIiHhiH", micros // 1000000,
                                                 micros % 1000000 * 1000, rec, number, value,
                                                 0, 0, 0, 0)
    return payload


def message(cid, nanos, data):
    return record(5, struct.pack("<HIQQ", cid, 0, nanos, nanos) + data)


def main():
    with open(os.path.join(ROOT, "msg", "robothost_msgs", "msg", "SensorFrame.msg")) as f:
        sensor = f.read() + TIME_BLOCK
    records = schema(1, "robothost_msgs/msg/SensorFrame", sensor)
    records += channel(2, 1, "/sensors/acc_x", [("locator", "PRM:/a2-Sensor:a2"),
                                                 ("unit", "um/s2")])
    records += channel(3, 1, "/sensors/x", [("locator", "PRM:/x"), ("unit", "")])
    records += schema(2, "rcl_interfaces/msg/Log", LOG_MSG + TIME_BLOCK)
    records += channel(1, 2, "/console", [])
    times = []
    for rec in range(2):
        for k in range(4):
            micros = rec * 32000 + k * 8000
            times.append(micros * 1000)
            records += message(2, micros * 1000, frame(rec, rec * 4 + k, 100 * rec + k, micros))
            records += message(3, micros * 1000, frame(rec, 7 + rec * 4 + k, -k, micros))
    log = (b"\x00\x01\x00\x00" + struct.pack("<iIB", 0, 0, 20) + b"\x00" * 3 +
           struct.pack("<I", 8) + b"console\x00" + struct.pack("<I", 3) + b"hi\x00" + b"\x00" +
           struct.pack("<I", 1) + b"\x00" + b"\x00" * 3 + struct.pack("<I", 1) + b"\x00" +
           b"\x00" * 3 + struct.pack("<I", 0))
    records += message(1, 0, log)

    header = record(1, s("ros2") + s("robothost"))
    start, end = min(times), max(times)
    chunk = record(6, struct.pack("<QQQI", start, end, len(records), zlib.crc32(records)) +
                   s("") + struct.pack("<Q", len(records)) + records)
    data = MAGIC + header + chunk
    data += record(15, struct.pack("<I", zlib.crc32(data)))
    footer = struct.pack("<BQQQ", 2, 20, 0, 0)
    data += footer + struct.pack("<I", zlib.crc32(footer)) + MAGIC

    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "seed-file"), "wb") as f:
        f.write(b"\x00" + data)
    with open(os.path.join(OUT, "seed-records"), "wb") as f:
        f.write(b"\x01" + records)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seed inputs of the object_*_fuzz targets.

Each target reads its input as a stream of choices (tests/fuzz/object_*_fuzz.cc
and object_fuzz_input.h); the seeds below spell out, in those choices, the
object's ordinary exchanges: connects of both protocol forms, in-object
connects, notify messages of both forms naming real regions, ready messages
giving back what was lent, and records of the sensor publisher. Mutation
starts from there. Run from anywhere; it rewrites corpus/object_*/seed-*.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b += struct.pack("<B", v & 0xFF)
        return self

    def u16(self, v):
        self.b += struct.pack("<H", v & 0xFFFF)
        return self

    def u32(self, v):
        self.b += struct.pack("<I", v & 0xFFFFFFFF)
        return self

    def raw(self, data):
        self.b += data
        return self

    # Small32: a multiple of 16 below 0xF00, or a 16-bit value.
    def small(self, v):
        if v % 16 == 0 and v < 0xF00:
            return self.u8(v // 16)
        if v <= 0xFFFF:
            return self.u8(0xF0).u16(v)
        return self.u8(0xFD).u32(v)

    # PickEntry: 0 A.control, 1 A.ready, 2 B.control, 3 B.ready, 4 self.4,
    # 5 self.<n>, 6 none, 7 raw.
    def entry(self, which, sel=None):
        self.u8(which)
        if which == 5:
            self.u8(sel)
        return self

    # PickId: 0..3 the foreign regions, 4 the ID after them, 5 zero, 6 -1.
    def region(self, which):
        self.u8(which)
        if which == 4:
            self.u8(0)
        return self

    def name(self, text):
        data = text.encode()
        return self.u8(len(data)).raw(data)

    # QueueControlReplies: accepted replies naming entry with a protocol
    # choice (0 current, 1 V1.0 reply form).
    def replies(self, *replies):
        self.u8(len(replies))
        for entry, protocol in replies:
            self.u8(0).entry(entry).u8(protocol)
        return self


def write(target, seeds):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.startswith("seed-"):
            os.remove(os.path.join(folder, old))
    for name, seed in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(bytes(seed.b))


# --- object_observer ---------------------------------------------------------
# ops: 0 connect, 2 raw connect, 3 notify, 4 V1.0 notify, 5 raw notify,
#      6 SendReady, 7 SetNotify

def obs_connect(s, command, subject, replies, sel=None):
    s.u8(0).u8(0).u8(command).entry(subject, sel).name("Publisher.Frames.S")
    s.replies(*replies).u8(0)
    return s


def obs_notify(s, subject, slots, units=1, sel=None):
    s.u8(3).entry(subject, sel).u8(len(slots)).u16(units)
    for handle, region, offset, size in slots:
        s.u32(handle).region(region).small(offset).small(size)
    return s


def obs_notify_v10(s, subject, entries):
    s.u8(4).entry(subject).u8(len(entries))
    for e in entries:
        if e[0] == "shared":
            s.u8(0).region(e[1]).small(e[2])
        else:
            data = e[1]
            s.u8(2).u8(len(data)).raw(data)
    return s.u8(len(entries)).u8(0)


def obs_ready(s, command=3):
    return s.u8(6).u8(0 if command == 3 else 0x80).u8(0)


def observer_seeds():
    seeds = {}
    s = Seed().u8(0)
    obs_connect(s, 0, 0, [(1, 0)])
    obs_notify(s, 1, [(0x7701, 1, 0, 0x200), (0x7702, 2, 0x100, 0x40)])
    obs_ready(s)
    obs_notify(s, 1, [(0x7703, 3, 0xF00, 0x100)])
    obs_ready(s)
    obs_connect(s, 1, 0, [(1, 0)])
    seeds["current-form"] = s

    s = Seed().u8(0)
    obs_connect(s, 0, 2, [(3, 1), (3, 1)])
    obs_notify_v10(s, 3, [("shared", 1, 0x10), ("inline", b"abcdefgh"), ("shared", 2, 0)])
    obs_ready(s)
    obs_notify_v10(s, 3, [("shared", 3, 0x20)] * 15)
    obs_ready(s)
    obs_ready(s)
    obs_connect(s, 1, 3, [(3, 1)])
    seeds["v10-form"] = s

    s = Seed().u8(0)
    obs_connect(s, 0, 4, [])
    obs_notify(s, 5, [(0x11, 1, 0, 0x10)], sel=5)
    obs_ready(s)
    obs_connect(s, 1, 4, [])
    seeds["in-object"] = s

    s = Seed().u8(0)
    obs_connect(s, 0, 0, [(1, 0)])
    obs_connect(s, 0, 0, [(1, 0)])
    obs_notify(s, 1, [(i + 1, i % 4, 0x40 * i, 0x40) for i in range(13)])
    obs_ready(s)
    obs_ready(s, 4)
    obs_notify(s, 1, [(0x21, 0, 0, 0x20), (0x22, 1, 0x1000, 1), (0x23, 4, 0, 4)])
    obs_notify(s, 1, [(0x24, 6, 0, 0x10)])
    obs_ready(s)
    seeds["two-links-and-misfits"] = s

    s = Seed().u8(0)
    s.u8(5).u16(24).raw(struct.pack("<6I", 0x107, 0xB00042, 5, 1, 1, 0x51))
    s.u8(2).u8(0).u16(16).raw(struct.pack("<4I", 6, 0, 0xB00042, 4)).u8(0).u8(0)
    seeds["wrong-codes"] = s
    write("object_observer", seeds)


# --- object_subject ----------------------------------------------------------
# ops: 0 control, 2 in-object control, 3 raw control, 4 ready, 5 V1.0 ready,
#      6 data, 8 notify/clear, 9 raw ready
# control commands by index: 0 connect(7) 1 disconnect(8) 2 V1.0 connect(1)
#      3 V1.0 disconnect(2) 4 self connect(5) 5 self disconnect(6)
# observers: 0 A.7, 1 B.7, 2 A.8, 3 self.7

def sub_control(s, command, observer, minimum=1, maximum=1, op=0):
    s.u8(op).u8(0).u8(0).u8(command).u8(observer)
    return s.u8(0).u8(0).u8(minimum).u8(maximum).name("Observer.O")


def sub_ready(s, observer, handles=(), command=3):
    s.u8(4).u8(0).u8(0 if command == 3 else 0x80).u8(observer).u8(len(handles))
    for i in range(13):
        s.u8(handles[i] if i < len(handles) else 0xD0)
    return s


def sub_ready_v10(s, observer, pairs=(), command=3):
    s.u8(5).u8(0).u8(0 if command == 3 else 0x80).u8(observer).u8(len(pairs))
    for i in range(29):
        s.u8(pairs[i] if i < len(pairs) else 0xD0)
    return s


def sub_data(s, size, slot=0, how=0):
    s.u8(6).u8(slot | (how << 2)).u8(0).u8(size)
    return s.raw(bytes(range(size % 64)))


def sub_notify(s):
    return s.u8(8).u8(0).u8(0)


def subject_seeds():
    seeds = {}
    s = Seed().u8(0)
    sub_control(s, 0, 0)
    sub_data(s, 24)
    sub_notify(s)
    sub_ready(s, 0)
    sub_ready(s, 0, [0])
    sub_data(s, 40, slot=1, how=2)
    sub_notify(s)
    sub_ready(s, 0, [1])
    sub_control(s, 1, 0)
    seeds["current-form"] = s

    s = Seed().u8(0)
    sub_control(s, 2, 1)
    sub_ready_v10(s, 1)
    sub_data(s, 16)
    sub_notify(s)
    sub_ready_v10(s, 1, [0])
    sub_control(s, 3, 1)
    seeds["v10-form"] = s

    s = Seed().u8(0)
    sub_control(s, 4, 3, op=2)
    sub_ready(s, 3)
    sub_data(s, 8)
    sub_notify(s)
    sub_ready(s, 3, [0])
    sub_control(s, 5, 3, op=2)
    seeds["in-object"] = s

    s = Seed().u8(3).u8(0).u8(6).u8(0).u8(2)
    sub_control(s, 0, 0, minimum=2, maximum=3)
    sub_control(s, 0, 1, minimum=0, maximum=0)
    sub_ready(s, 0)
    sub_ready(s, 1)
    for i in range(5):
        sub_data(s, 12 + i)
        sub_data(s, 20, slot=i % 4, how=2)
        sub_notify(s)
    sub_ready(s, 0, [0, 1, 2])
    sub_ready(s, 1, [3, 4], command=4)
    seeds["buffer-limits"] = s

    s = Seed().u8(0)
    s.u8(3).u8(0).u8(0).u16(28).raw(struct.pack("<7I", 0x100, 7, 0xB00042, 7, 0, 1, 1))
    s.u8(9).u16(20).raw(struct.pack("<5I", 0x102, 3, 0xB00042, 7, 0))
    seeds["obsolete-codes"] = s
    write("object_subject", seeds)


# --- object_dezarazu ---------------------------------------------------------
# ops: 0 lifecycle, 1 connect, 3 notify record, 5 V1.0 notify record,
#      6 raw notify, 7 subject control, 8 subject ready, 9 console, 10 failures

def dez_lifecycle(s, selector):
    return s.u8(0).u8(selector).u32(0).u32(0).small(0).u8(0)


def dez_connect(s, command=0):
    return s.u8(1).u8(command).u8(0).name("SensorPublisher.SensorFrame.S").u8(0)


def dez_console(s, text):
    return s.u8(9).u8(len(text)).raw(text)


def dez_record(s, entries=34, frames=lambda j: b"", offsets=None, num_data=None,
               primitives=None):
    # Bytes from 0xC0 on choose by remainder: 0xC0 % 40 == 32, 0xC0 % 48 == 0,
    # 0xC0 % 34 == 22.
    s.u8(0 if entries == 34 else 0xC0 + (entries - 32) % 40)
    if num_data is None:
        s.u8(0)
    else:
        s.u8(0xC0 + num_data)
    for j in range(entries):
        if primitives and j in primitives:
            s.u8(0xC0 + (primitives[j] - 22) % 34)
        else:
            s.u8(0)
        s.u16(1280 + j)
        if offsets and j in offsets:
            s.u8(0xFF).u32(offsets[j])
        else:
            s.u8(0)
        data = frames(j)
        s.u8(len(data)).raw(data)
    return s


def frame_bytes(j):
    out = b""
    for f in range(4):
        out += struct.pack("<iHhiHH", 100 * j + f, 3 * j + f, f - 2, 1000 + j, j + f, 0)
    return out


def dez_notify(s, region=1, place=0, v10=False, **record):
    s.u8(5 if v10 else 3).u8(region).u8(place)
    dez_record(s, **record)
    s.u8(0).u8(0)  # the region itself, from the publisher's ready entry
    if v10:
        return s.u8(0)
    return s.u8(0).u32(0x7700).u8(0)


def dezarazu_seeds():
    seeds = {}
    s = Seed().u8(0)
    dez_connect(s)
    dez_lifecycle(s, 1)
    dez_console(s, b"\n\n")
    dez_notify(s, frames=lambda j: frame_bytes(j) if j in (0, 1, 12, 33) else b"")
    dez_notify(s, region=2, place=1)
    dez_lifecycle(s, 2)
    dez_lifecycle(s, 3)
    seeds["boot-and-records"] = s

    s = Seed().u8(0)
    dez_connect(s)
    dez_lifecycle(s, 1)
    dez_notify(s, v10=True, frames=lambda j: frame_bytes(j) if j < 3 else b"")
    dez_notify(s, region=0)
    seeds["v10-record"] = s

    s = Seed().u8(0)
    dez_connect(s)
    dez_notify(s, offsets={3: 0xD80, 4: 0xFFFFFFF0, 5: 0x10}, num_data=20)
    dez_notify(s, entries=5, primitives={0: 33, 1: 2})
    dez_notify(s, region=3, entries=0)
    seeds["misfit-records"] = s

    s = Seed().u8(0)
    # An observer in another object connects to the subject, then one of
    # this object through the connect entry (in-object delivery).
    s.u8(7).u8(0).u8(4).u8(0).u8(0).u8(0).u8(1).u8(0)
    s.u8(8).u8(0).u8(0).u8(0).u8(0).u8(0)
    s.u8(1).u8(0).u8(0xA0).entry(4).name("Dezarazu.DummySubject.DoNotConnect.S").u8(0xA0)
    s.u8(0)
    dez_lifecycle(s, 1)
    s.u8(7).u8(0).u8(5).u8(0).u8(0).u8(0).u8(1).u8(0)
    seeds["subject-entries"] = s
    write("object_dezarazu", seeds)


if __name__ == "__main__":
    observer_seeds()
    subject_seeds()
    dezarazu_seeds()

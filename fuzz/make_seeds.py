#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ in the input layouts that the
targets' comments describe. Run it after changing a layout; the files it
writes are kept in the repository."""
import json
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"


def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<I", v)


def placements(*items):
    """A placements block: (offset, bytes) pairs."""
    out = bytes([len(items)])
    for offset, data in items:
        out += le16(offset) + bytes([len(data)]) + data
    return out


def tag(version, release):
    return b"_TG_" + le32(version) + b"\0" + release


def write(target, seeds):
    folder = CORPUS / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def command_line():
    ff, pc_dos = b"\xff", b"\x00"
    return {
        "name-only": ff + b" BIOS.ROM",
        "keep-both": ff + b" BIOS.ROM /-B /-N",
        "mac-code": ff + b" /M0011AAbb",
        "mac-odd": ff + b" /M0011A",
        "list-after-error": ff + b" /C /L",
        "separator-taken": ff + b" BIOS.ROM /CR /c/R",
        "every-letter": ff + b" BIOS.ROM /A /B /N /K /O /W /C /R /S /G /I /?",
        "other-oem": pc_dos + b"/L",
    }


def bios_id():
    version = 0x20260105
    bios = placements((0xE000, tag(version, b"105")))
    record = le32(version) + b"\0"

    def seed(fault, n, pad_kb, file_tail, segment=bios):
        return bytes([fault, n, pad_kb, 0]) + segment + file_tail

    return {
        "same-release": seed(0, 0, 0, b"\x11" * 8 + record + b"105"),
        "older": seed(0, 0, 0, b"\x11" * 8 + record + b"104"),
        "unaligned-id": seed(0, 0, 0, b"\x11" * 6 + record + b"200"),
        "digits-cut-off": seed(0, 0, 0, b"\x11" * 8 + record + b"2"),
        "after-8k": seed(0, 0, 8, record + b"106"),
        "no-tag": seed(0, 0, 0, record + b"105", placements()),
        "tag-at-fff8": seed(0, 0, 0, record + b"105", placements((0xFFF8, tag(version, b"105")))),
        "short-read": seed(2, 1, 12, record + b"106"),
    }


def image_info():
    def bank(*items, prefix_kb=0, extra=0, fill=0xFF, boot_block=None):
        flags = 0 if boot_block is None else 2
        return (bytes([flags]) + le32(boot_block or 0) + bytes([prefix_kb, extra, fill]) +
                placements(*items))

    ecb = b"$ECB" + b"\x01" + le32(0x60000) + le32(0x10000) + le16(0xE150)
    return {
        "small-raw": b"\x01" + le32(0) + b"not an image",
        "checksum": bank((0xE040, b"$BCS" + le32(0x12345678)), boot_block=0x10000),
        "tag-and-mac": bank((0xE000, tag(0x20260105, b"105")),
                            (0xE020, b"$MA\x0a" + bytes.fromhex("0010DC5A3B2C"))),
        "firmware": bank((0xE100, b"$KTX" + le16(0xB2)), (0xE108, b"$C7S"), (0xE110, b"$HTS"),
                         (0xE130, ecb), (0xE150, b"EC update\0")),
        "at-the-end": bank((0xFFF0, b"$HTS"), (0xFFF8, b"_TG_"), (0xFFFE, b"$M")),
        "prefix": bank((0x0000, b"$MA\x00"), prefix_kb=1, extra=3, fill=0x00),
    }


def board_profile():
    seeds = {}
    for name in ["bare-rom", "default", "ich2-sst49lf004a-ktx-ec-stop", "piix4-am29f040b-stuck-byte",
                 "via686-w29c040", "two-bridges"]:
        text = json.loads((ROOT.parent / "sim" / "profiles" / (name + ".json")).read_text())
        seeds[name] = json.dumps(text, separators=(",", ":")).encode()
    seeds["faults"] = json.dumps({
        "bios": {"sizeCode": "0x32", "typeByte": "8"},
        "dos": {"faults": {"readFailAt": 2, "diskFullAfter": "1000h", "createFails": False}},
        "systemControlPort": {"faults": {"refreshToggleStuck": True}},
        "flash": {"part": "sst49lf002a", "contents": {"image": {
            "mac": [{"at": "0xE020", "code": "0010DC5A3B2C", "length": 10}],
            "checksum": {"at": "0xE040"}, "fixChecksum": "0x8000"}}},
        "firmware": {"rule": "skew", "skew": 2, "partName": "X", "partNameNul": False,
                     "faults": [{"function": "WriteBlock", "call": 3, "status": "0x44"},
                                {"flipBit": {"distance": "0x8000", "bit": 0, "on": "read"}}]},
    }, separators=(",", ":")).encode()
    return seeds


def ktx_service():
    ecb_stop = b"$ECB" + b"\x01" + le32(0) + le32(0) + le16(0xE150)

    def seed(tail, flags, segment=placements(), edits=b""):
        return bytes([tail, flags]) + segment + edits

    def edit(call, op, data=b""):
        return le16(call) + bytes([op]) + data

    # The calls of a flash: CheckBuffer twice (0, 1), GetFlashInfo (2), the
    # board's top bank read for its MAC code record (3-18), then the erase,
    # program and verify passes.
    def sizes(boot, nvram):
        return edit(2, 2, le32(boot) + le32(nvram))

    return {
        "flash": seed(0, 0x00),
        "keep-both-with-mac": seed(1, 0x02),
        "save": seed(2, 0x00),
        "mac-update": seed(3, 0x00),
        "gpnv": seed(4, 0x00),
        "type8": seed(0, 0x01),
        "ec-stop": seed(0, 0x00, placements((0xE130, ecb_stop), (0xE150, b"Stop here\0"))),
        "boot-block-66k": seed(1, 0x00, edits=edit(2, 6, le16(0) + le32(0x10800) + le32(0x8000))),
        "register-calls": seed(5, 0x00, placements((0xE108, b"XXXX")), edit(0, 1, le16(5))),
        "wrong-size": seed(0, 0x04),
        "restart": seed(7, 0x02),
        "save-disk-full": seed(2, 0x40),
        "save-create-fails": seed(2, 0x80),
        "third-read-fails": seed(0, 0xC2),
        "verify-read-changed": seed(0, 0x02, edits=edit(150, 3, le16(0x10) + b"\x04abcd")),
        "save-read-unanswered": seed(2, 0x00, edits=edit(7, 4)),
        # What the fuzzer found: a boot block of 8001h bytes kept by /-B, and
        # sizes that put the NVRAM kept by /-N above the image.
        "boot-block-8001h": seed(5, 0x02, edits=sizes(0x8001, 0x8000)),
        "nvram-above-image": seed(7, 0x02, edits=sizes(0x2E2E2E2E, 0x2E2E2E2E)),
    }


if __name__ == "__main__":
    write("command_line", command_line())
    write("bios_id", bios_id())
    write("image_info", image_info())
    write("board_profile", board_profile())
    write("ktx_service", ktx_service())

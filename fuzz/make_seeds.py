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
    # The board's records, as the target's board places them in the BIOS
    # segment.
    c7s_at, ecb_at = 0x0408, 0x0430
    cut, whole = 0x00, 0x08  # byte 1, bit 3: a flash cut after its first erase, or not
    no_image_mac, wrong_size = 0x02, 0x04

    def ecb(flags, area_offset, area_size, message_at):
        return b"$ECB" + bytes([flags]) + le32(area_offset) + le32(area_size) + le16(message_at)

    def seed(tail, flags, segment=placements(), *edits):
        return bytes([tail, flags]) + segment + b"".join(edits)

    def edit(call, op, data=b""):
        return le16(call) + bytes([op]) + data

    def status(call, value):
        return edit(call, 1, le16(value))

    def sizes(call, boot, nvram):
        return edit(call, 2, le32(boot) + le32(nvram))

    def did_nothing(call):
        """The firmware leaves the call alone and the reply says success."""
        return edit(call, 4) + status(call, 0)

    # The calls of a flash: CheckBuffer (0, 1), GetFlashInfo (2), the top bank
    # read (3-18), the erase pass (19 on; 63 blocks, the EC block left out),
    # the program pass (82 on), the verify (145-176). A save reads from call
    # 2 on (8 reads of a 64 KB BIOS, 32 of the whole part); M reads from 3 on
    # and erases from 19 on; G makes register calls, GetFlashInfo first.
    registers = placements((c7s_at, b"XXXX"))  # no "$C7S": register calls
    flash, keep_both, save, mac, gpnv, keep_boot, bios_id, restart = range(8)
    return {
        "flash": seed(flash, cut),
        "flash-whole": seed(flash, whole),
        "keep-both": seed(keep_both, cut),
        "save": seed(save, cut),
        "save-whole": seed(save, whole),
        "mac-update": seed(mac, cut),
        "mac-update-type8": seed(mac, 0x01),
        "gpnv": seed(gpnv, cut),
        "type8": seed(flash, 0x01),
        "bios-id": seed(bios_id, cut),
        "no-image-mac": seed(flash, no_image_mac),
        "no-image-mac-esc": seed(flash, no_image_mac | 0x10),
        "ec-stop": seed(flash, cut, placements((ecb_at, ecb(1, 0, 0, 0x0450)),
                                               (0x0450, b"Stop here\0"))),
        "boot-block-66k": seed(keep_both, cut, placements(),
                               edit(2, 6, le16(0) + le32(0x10800) + le32(0x8000))),
        "register-calls": seed(keep_boot, cut, registers, status(0, 5)),
        "wrong-size": seed(flash, wrong_size),
        "restart": seed(restart, whole),
        "save-disk-full": seed(save, whole | 0x40),
        "save-create-fails": seed(save, 0x80),
        "third-read-fails": seed(flash, 0xC0),
        "verify-read-changed": seed(flash, whole, placements(),
                                    edit(150, 3, le16(0x10) + b"\x04abcd")),
        "save-read-unanswered": seed(save, cut, placements(), edit(7, 4)),
        # What the fuzzer found: a boot block of 8001h bytes kept by /-B, and
        # sizes that put the NVRAM kept by /-N above the image.
        "boot-block-8001h": seed(keep_boot, whole, placements(), sizes(2, 0x8001, 0x8000)),
        "nvram-above-image": seed(restart, whole, placements(),
                                  sizes(2, 0x2E2E2E2E, 0x2E2E2E2E)),
        # A block GetFlashInfo that the firmware leaves alone keeps the
        # program's ESI and EDI where the sizes belong; in register calls AX
        # keeps the function code.
        "flash-info-unanswered": seed(keep_both, cut, placements(), edit(2, 4)),
        "flash-info-unanswered-mac": seed(mac, cut, placements(), edit(2, 4)),
        "flash-info-unanswered-registers": seed(keep_both, cut, registers, edit(2, 4)),
        # A block GetFlashInfo answered with a byte left at offset 0: its
        # status is not read.
        "flash-info-status-byte": seed(keep_both, cut, placements(), status(2, 0x44)),
        "flash-info-status-registers": seed(keep_both, cut, registers, status(2, 4)),
        # Sizes that are huge or wrap.
        "gpnv-start-wraps": seed(gpnv, cut, placements(), sizes(0, 0xFFFF0000, 0x20000)),
        "gpnv-nvram-30000h": seed(gpnv, cut, placements(), sizes(0, 0x8000, 0x30000)),
        "boot-block-ffff0000h": seed(keep_boot, cut, placements(), sizes(2, 0xFFFF0000, 0x8000)),
        "boot-block-80000h": seed(keep_boot, cut, placements(), sizes(2, 0x80000, 0x8000)),
        "boot-block-100000h": seed(keep_boot, cut, placements(), sizes(2, 0x100000, 0)),
        "nvram-wraps": seed(keep_both, cut, placements(), sizes(2, 0x8000, 0xFFFFF000)),
        "mac-boot-block-ffff0000h": seed(mac, cut, placements(), sizes(2, 0xFFFF0000, 0x8000)),
        "ec-area-whole-image": seed(flash, cut, placements((ecb_at, ecb(0, 0, 0x40000, 0)))),
        # A ReadBlock that reports success without reading.
        "mac-read-did-nothing": seed(mac, cut, placements(), did_nothing(12)),
        "save-read-did-nothing": seed(save, cut, placements(), did_nothing(4)),
        "top-bank-read-did-nothing": seed(flash, cut, placements(), did_nothing(5)),
        "gpnv-erase-did-nothing": seed(gpnv, cut, placements(), did_nothing(1)),
        # A "$ECB" so near the segment's end that its record runs past it, the
        # board's own record gone; its stop flag set.
        "ecb-truncated-fff4": seed(flash, cut, placements((ecb_at, b"XXXX"),
                                                          (0xFFF4, b"$ECB\x01\0\0\0"))),
        "ecb-truncated-fff8": seed(flash, cut, placements((ecb_at, b"XXXX"),
                                                          (0xFFF8, b"$ECB\x01\0\0\0"))),
        # Status faults.
        "check-buffer-refused": seed(flash, cut, placements(), status(0, 5), status(1, 5)),
        "top-bank-read-fails": seed(flash, cut, placements(), status(3, 4)),
        "erase-fails": seed(flash, cut, placements(), status(19, 4)),
        "write-fails": seed(flash, whole, placements(), status(82, 4)),
        "verify-read-fails": seed(flash, whole, placements(), status(150, 4)),
        "save-read-fails": seed(save, cut, placements(), status(3, 4)),
        "mac-erase-fails": seed(mac, cut, placements(), status(20, 4)),
        "gpnv-erase-fails": seed(gpnv, cut, placements(), status(1, 4)),
        "write-did-nothing": seed(flash, whole, placements(), did_nothing(90)),
        # What the fuzzer found: an erase that did nothing, written over.
        "erase-did-nothing": seed(flash, whole, placements(), did_nothing(36)),
    }


if __name__ == "__main__":
    write("command_line", command_line())
    write("bios_id", bios_id())
    write("image_info", image_info())
    write("board_profile", board_profile())
    write("ktx_service", ktx_service())

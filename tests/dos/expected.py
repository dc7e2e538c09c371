"""What PROMBURN.COM must print on DOSBox's machine, byte for byte."""

RULE = b"\xc4" * 79

# The banner lines; the copyright wording is the product's own.
BANNER = (b"\n\r"
          b"               VOR FLASH Programming Utility For DOS     Ver.7.00.15\n\r"
          b"          Copyright (C) 2026 The PROMBURN developers. All rights reserved.\n\r"
          + RULE)

USAGE = (BANNER + b"\n\r"
         b"Usage: PROMBURN ROM_FILE /<COMMAND1> \r\n" + RULE + b"\n\r"
         b"<Command>\r\n"
         b"       ? : Help\r\n"
         b"      -B : Disable Boot Block Programming.\r\n"
         b"      -N : Disable NVRAM Block Programming.\r\n"
         b"       S : To save Flash ROM data into file AND quit\r\n"
         b"       C : Do not destroy CMOS after programming done.\r\n"
         b"       R : Force Reboot after programming done.\r\n"
         b"       L : Chipset and Flash Part list.\r\n"
         b"       K : Check BIOS ID.\r\n"
         b"       W : Force to program EC BIOS.\r\n"
         + RULE)


def file_name_line(name):
    return b"\n\rROM File Name : " + name


FILE_NOT_FOUND = b"\n\r\n\r   - ERROR -    File not found!\n\r"

SIZE_512K = b"\n\rROM Size : 00080000H"

# After the size line the run looks for the firmware flash service (DOSBox's
# BIOS has none) and takes the direct path. Its first step scans PCI bus 0
# for an ISA bridge; DOSBox has no PCI bus (CF8h reads FFFFFFFFh), so the
# scan finds nothing and the chipset step ends the run. This is the one
# place to change when the direct path's behaviour on such a machine does.
DIRECT_PATH_WITHOUT_PCI = b"\n\r   - ERROR -    Chipset Initialize failed....."

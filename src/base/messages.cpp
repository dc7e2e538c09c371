// The fixed texts of the program.
#include "base/messages.h"

#include "base/console.h"

// A rule: 79 horizontal-line characters (C4h in code page 437).
#define RULE                                                         \
  "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
  "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
  "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
  "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4" \
  "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"

// The title's two lines; the separator line (its rule) follows them.
const char kTitleLines[] =
    "\n\r"
    "               VOR FLASH Programming Utility For DOS     Ver.7.00.15"
    "\n\r"
    "          Copyright (C) 2026 The PROMBURN developers. All rights reserved.$";

// What follows the title on the help screen.
const char kUsageText[] =
    "\n\r"
    "Usage: PROMBURN ROM_FILE /<COMMAND1> \r\n" RULE
    "\n\r"
    "<Command>\r\n"
    "       ? : Help\r\n"
    "      -B : Disable Boot Block Programming.\r\n"
    "      -N : Disable NVRAM Block Programming.\r\n"
    "       S : To save Flash ROM data into file AND quit\r\n"
    "       C : Do not destroy CMOS after programming done.\r\n"
    "       R : Force Reboot after programming done.\r\n"
    "       L : Chipset and Flash Part list.\r\n"
    "       K : Check BIOS ID.\r\n"
    "       W : Force to program EC BIOS.\r\n" RULE "$";

const char kLineBreak[] = "\n\r$";
const char kSeparatorLine[] = "\n\r" RULE "$";
// The title is kept once, as its lines and the separator line, and the help
// screen shows it before the usage text.
void PrintTitleBanner() {
  PrintMessage(kTitleLines);
  PrintMessage(kSeparatorLine);
}

const char kVerifyBanner[] = "\r     Verify ROM data now...$";

const char kMsgIncorrectMacCode[] = "\n\r\n\r   - ERROR -    Incorrect MAC code.\n\r$";
const char kMsgFileNotFound[] = "\n\r\n\r   - ERROR -    File not found!\n\r$";
const char kMsgGetFileSizeFail[] = "\n\r   - ERROR -    Get File size fail!\n\r$";
const char kMsgBiosTagNotFound[] = "\n\r   - ERROR -    BIOS Tag Not Found.....$";
const char kMsgBiosVersionIdNotFound[] =
    "\n\r   - ERROR -    BIOS veriosn ID not found, this ROM file may not be suitable\n\r"
    "                for this MB...$";
const char kMsgBiosFileOlder[] =
    "\n\r   - ERROR -    This BIOS file is older than the current system BIOS.....$";
const char kMsgNoKtxService[] = "\n\rSystem doesn't support VOR KTX service!!\n\r$";
const char kMsgEraseGpnvOk[] = "\n\rErase GPNV Area OK.......\n\r$";
const char kMsgFileSizeNotMatch[] = "\n\r\n\r   - ERROR -    File size not mach!\n\r$";
const char kMsgCantAllocateBuffer[] = "\n\rCan't allocate a buffer at sequence physical memory!$";
const char kMsgBootBlockChecksumBad[] = "\n\r\n\r   - ERROR -    BootBlock Checksum is bad.\n\r$";
const char kMsgCantCreateFile[] = "\n\r\n\r   - ERROR -    Can't creat file !\n\r$";
const char kMsgSaveSuccessful[] = "\n\r\n\r\x10 BIOS ROM data saving successful.\n\r$";
const char kMsgChipsetInitFailed[] = "\n\r   - ERROR -    Chipset Initialize failed.....$";
const char kMsgChipsetNotSupported[] = "\n\r   - ERROR -    Chipset not supported.....$";
const char kMsgDueToEmm386[] = "\n\r   - ERROR -    Due to EMM386.....$";
const char kMsgFlashPartNotSupported[] = "\n\r   - ERROR -    Flash Part not supported.....$";
const char kMsgEraseFlashFail[] = "\n\rErase flash part fail!\n\r$";
const char kMsgReadFileFail[] = "\n\rRead File Fail!\n\r$";
const char kMsgWriteFlashFail[] = "\n\rWrite flash part fail!\n\r$";
const char kMsgFlashNotProgrammed[] =
    "\n\r   - ERROR -    Flash ROM cannot be correctly programmed....\n\r$";
const char kMsgFlashComplete[] = "\r     Flash Complete .....              \n\r$";
const char kMsgAllocateBiosMemoryFailed[] = "\n\rAllocate BIOS function memory failed...!$";
const char kMsgNoMacOnBoard[] = "\n\r\n\r   - ERROR -    There is no MAC code on this board.\n\r$";
const char kMsgMacSizeNotMatch[] = "\n\r\n\r   - ERROR -    MAC code size not mach.\n\r$";
const char kMsgUpdateComplete[] = "\r     Update Complete ..... $";
// A read of the flash through the service failed before anything was
// erased (the board's top bank for the MAC code record).
const char kMsgReadFlashFail[] = "\n\rRead flash part fail!\n\r$";
// The boot block the service reports cannot be the part's: more than half
// of the part (a flash, G), or one with which the MAC code update cannot
// rewrite the board's record: none, larger than the top bank, not whole
// 4 KB blocks, one that leaves the record or its checksum outside, or a
// size the service did not give.
const char kMsgBootBlockSizeBad[] = "\n\r\n\r   - ERROR -    BootBlock size is bad.\n\r$";
// The service's NVRAM area, with the boot block above it, takes more than
// half of the part, leaving too little for the BIOS itself, or its end lies
// past 4 GB.
const char kMsgNvramSizeBad[] = "\n\r\n\r   - ERROR -    NVRAM size is bad.\n\r$";
// The firmware's EC BIOS record cannot be read whole, or its area leaves
// nothing of the image to write.
const char kMsgEcAreaBad[] = "\n\r\n\r   - ERROR -    EC BIOS area is bad.\n\r$";

// The fixed texts of the program. Each ends in '$', the terminator of DOS
// string output, which is never printed.
#ifndef PROMBURN_BASE_MESSAGES_H
#define PROMBURN_BASE_MESSAGES_H

// The usage text, shown after the title: a run whose message it is prints
// the title first (FinishRun).
extern const char kUsageText[];
extern const char kTitleLines[];     // the title's two lines, without its rule
void PrintTitleBanner();             // the title: its lines and the separator line
extern const char kLineBreak[];      // "\n\r"
extern const char kSeparatorLine[];  // "\n\r" and a rule
extern const char kVerifyBanner[];   // before the verify of both ways of flashing

extern const char kMsgIncorrectMacCode[];
extern const char kMsgFileNotFound[];
extern const char kMsgGetFileSizeFail[];
extern const char kMsgBiosTagNotFound[];
extern const char kMsgBiosVersionIdNotFound[];
extern const char kMsgBiosFileOlder[];
extern const char kMsgNoKtxService[];
extern const char kMsgEraseGpnvOk[];
extern const char kMsgFileSizeNotMatch[];
extern const char kMsgCantAllocateBuffer[];
extern const char kMsgBootBlockChecksumBad[];
extern const char kMsgCantCreateFile[];
extern const char kMsgSaveSuccessful[];
extern const char kMsgChipsetInitFailed[];
extern const char kMsgChipsetNotSupported[];
extern const char kMsgDueToEmm386[];
extern const char kMsgFlashPartNotSupported[];
extern const char kMsgEraseFlashFail[];
extern const char kMsgReadFileFail[];
extern const char kMsgWriteFlashFail[];
extern const char kMsgFlashNotProgrammed[];
extern const char kMsgFlashComplete[];
extern const char kMsgAllocateBiosMemoryFailed[];
extern const char kMsgNoMacOnBoard[];
extern const char kMsgMacSizeNotMatch[];
extern const char kMsgUpdateComplete[];
extern const char kMsgReadFlashFail[];
extern const char kMsgBootBlockSizeBad[];
extern const char kMsgNvramSizeBad[];
extern const char kMsgEcAreaBad[];

#endif

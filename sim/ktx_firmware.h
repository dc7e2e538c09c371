// The board firmware's flash service: an SMI handler behind the service port
// that erases, writes and reads the flash on the program's behalf, and the
// records it leaves in the BIOS segment at every boot so that the program can
// find it.
//
// Profile section ("firmware", every key optional):
//   "port": "0xB2"              the service port (the "$KTX" word by default)
//   "records": [ ... ]          written into the BIOS segment after each boot
//                               shadowing, in this order; without the key:
//                               $KTX at E100h, $C7S at E108h, $HTS at E110h
//       {"signature": "$KTX", "at": "0xE100", "port": "0xB2"}
//       {"signature": "$C7S", "at": "0xE108"}
//       {"signature": "$HTS", "at": "0xE110", "answers": false}
//       {"signature": "$ECB", "at": "0xE130", "flags": 1, "areaOffset": "0x60000",
//        "areaSize": "0x10000", "messageAt": "0xE150", "message": "text"}
//     A record may lie anywhere (unaligned, at FFFCh, twice); what runs past
//     the segment's end is cut off. "answers": false makes an "$HTS" copy
//     that the firmware does not serve.
//   "bootBlockSize": "0x10000", "nvramSize": "0x20000"   GetFlashInfo's sizes
//   "partName": "..."           GetFlashInfo's name (default: the fitted
//                               part's title), at most 8 KB with its NUL;
//                               "partNameNul": false leaves out its NUL
//   "infoStatusByte": "0x5A"    a block-mode GetFlashInfo that succeeds
//                               leaves this byte at block offset 0 (the
//                               status the program does not read there)
//   "checkBuffer": {"rule": "first" | "skew" | "never", "skew": k, "skewAAAA": k}
//       first: a candidate is accepted when the words it names hold the
//       pattern; skew: moreover only k bytes or more above the first
//       candidate of the run (skewAAAA, default skew, for pattern AAAAh);
//       never: every candidate is refused
//   "faults": [ ... ]
//       {"function": "EraseBlock", "call": 3, "status": "0x44", "fromThenOn": true,
//        "convention": "block" | "register"}   a non-zero status at the N-th
//                               call of the function in the run (or from then on);
//                               "performed": true does the operation all the
//                               same; "ebx"/"ecx" are the results the failing
//                               call leaves (registers, or block offsets 1 and 5)
//       {"function": "WriteBlock", "call": 2, "noEffect": true}   reports
//                               success and does nothing (a ReadBlock leaves
//                               the buffer untouched)
//       {"flipBit": {"distance": "0x8000", "bit": 0, "on": "write" | "read"}}
//                               the byte at that distance from the top of the
//                               flash is written (or read) with the bit inverted
//
// The calls. The 16-bit value written to the port names the function
// (function number in the high byte, 88h in the low byte); 008Bh opens a
// block session, whether it came as a plain port write or with a frame.
//   register call: EBX = 244B5458h; arguments in ESI, EDI, ECX; status in
//                  AX; GetFlashInfo's results in EBX and ECX
//   block call:    EBX = the offset of the parameter block right after an
//                  "$HTS" in the BIOS segment; function number and status at
//                  block offset 0, ESI at 1, EDI at 5, ECX at 9;
//                  GetFlashInfo's results at 1 and 5. Before the session is
//                  opened, after Finish, or at an offset that is not such a
//                  block, the call goes unanswered (the block stays as it was).
// Functions: 00h GetFlashInfo, 01h EraseBlock, 02h WriteBlock, 03h ReadBlock,
// 04h CheckBuffer, 07h Finish. Ranges are named by distance from the top of
// the flash: the range at distance d starts at flash offset (size - d).
//
// Buffers are offsets in the program's data segment and are reached through
// Machine::programData; one outside the program's data is a MachineFault.
#ifndef PROMBURN_SIM_KTX_FIRMWARE_H
#define PROMBURN_SIM_KTX_FIRMWARE_H

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/bios_image.h"
#include "sim/device.h"
#include "sim/trace.h"

namespace sim {

class Machine;

constexpr uint32_t kKtxRegisterSignature = 0x244B5458;  // "$KTX", '$' in the top byte
constexpr uint16_t kKtxBeginCommand = 0x008B;

// Function numbers (the high byte of the function code).
namespace ktx_function {
enum : uint8_t {
  kGetFlashInfo = 0x00,
  kEraseBlock = 0x01,
  kWriteBlock = 0x02,
  kReadBlock = 0x03,
  kCheckBuffer = 0x04,
  kFinish = 0x07,
};
}  // namespace ktx_function

// Status values of the simulated service (0 is success).
constexpr uint16_t kKtxBadFunction = 0x01;  // unknown function, or the block names another
constexpr uint16_t kKtxBadDistance =
    0x02;                                 // unaligned, beyond the flash, or shorter than the length
constexpr uint16_t kKtxBadLength = 0x03;  // not 1000h or 2000h (CheckBuffer: 1 to 1000h words)
constexpr uint16_t kKtxFlashFailed = 0x04;    // the part failed or never became ready
constexpr uint16_t kKtxBufferRefused = 0x05;  // CheckBuffer refuses the candidate

struct KtxFault {
  uint8_t function = 0;     // function number
  uint32_t call = 1;        // the N-th call of that function in the run
  bool fromThenOn = false;  // and every later one
  bool noEffect = false;    // success without doing anything (else: status)
  bool performed = false;   // the status, after doing the operation all the same
  uint16_t status = 0;
  bool results = false;  // the failing call leaves these results
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  enum class Convention { kAny, kBlock, kRegister } convention = Convention::kAny;
};

struct KtxFlipBit {
  uint32_t distance = 0;
  uint8_t bit = 0;
  bool onRead = false;
};

struct KtxFirmwareConfig {
  uint16_t port = 0xB2;
  std::vector<FirmwareRecord> records;
  uint32_t bootBlockSize = 0x10000;
  uint32_t nvramSize = 0x20000;
  std::string partName;
  bool partNameNul = true;
  bool leavesInfoStatus = false;
  uint8_t infoStatusByte = 0;
  enum class Rule { kFirst, kSkew, kNever } rule = Rule::kFirst;
  uint32_t skew5555 = 0;
  uint32_t skewAAAA = 0;
  std::vector<KtxFault> faults;
  std::vector<KtxFlipBit> flips;
};

// Parses a "firmware" section; flash is the board's part (null: none).
// Throws ProfileError.
KtxFirmwareConfig ParseKtxFirmware(const nlohmann::json& section, FlashPart* flash);
// The records a "firmware" section puts into the BIOS segment (its "records",
// or the default ones). Throws ProfileError.
std::vector<FirmwareRecord> ParseFirmwareRecords(const nlohmann::json& section);
// One record of a "records" list (also used by image recipes).
FirmwareRecord ParseFirmwareRecord(const nlohmann::json& record, const std::string& where);

class KtxFirmware : public PortDevice {
 public:
  KtxFirmware(Machine& machine, KtxFirmwareConfig config);

  // The port device: a plain 16-bit write of 008Bh opens the session.
  bool claims(uint16_t port) const override { return port == config_.port; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void reset() override;  // the reset line: the session ends

  // After the boot shadowing: the records go into the BIOS segment.
  void boot();
  // A new program run: call counts and the buffer rule's first candidate
  // start again.
  void beginRun();
  // The SMI handler (Machine::setSmiHandler).
  void smi(uint16_t port, uint16_t value, SmiRegisters& regs);

  const KtxFirmwareConfig& config() const { return config_; }
  bool sessionOpen() const { return session_; }
  uint64_t beginCommands() const { return beginCommands_; }
  uint64_t unansweredCalls() const { return unanswered_; }

 private:
  struct Reply {
    uint16_t status = 0;
    bool results = false;  // GetFlashInfo's sizes are in ebx/ecx
    uint32_t ebx = 0;
    uint32_t ecx = 0;
  };
  Reply dispatch(uint8_t function, uint32_t esi, uint32_t edi, uint32_t ecx, bool block);
  // The function's work; noEffect: its checks only, a success that does
  // nothing.
  Reply perform(uint8_t function, uint32_t esi, uint32_t edi, uint32_t ecx, bool noEffect);
  void blockCall(uint8_t function, uint32_t blockOffset);
  bool servesBlock(uint32_t blockOffset) const;
  uint8_t* programBytes(const char* function, uint32_t esi, size_t size);
  uint16_t checkRange(uint32_t distance, uint32_t length) const;
  Reply getFlashInfo(uint32_t esi);
  Reply erase(uint32_t distance, uint32_t length);
  Reply write(const uint8_t* data, uint32_t distance, uint32_t length);
  Reply read(uint8_t* data, uint32_t distance, uint32_t length);
  Reply checkBuffer(const uint8_t* words, uint32_t esi, uint16_t pattern, uint32_t count);

  Machine& machine_;
  KtxFirmwareConfig config_;
  bool session_ = false;
  uint64_t beginCommands_ = 0;
  uint64_t unanswered_ = 0;
  std::array<uint32_t, 256> calls_{};
  bool haveFirstCandidate_ = false;
  uint32_t firstCandidate_ = 0;
};

// Fits the firmware that the machine's profile describes: attached to the
// port bus, installed as the SMI handler. Null without a "firmware" section.
std::unique_ptr<KtxFirmware> FitKtxFirmware(Machine& machine);

}  // namespace sim

#endif

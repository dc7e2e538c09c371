#include "sim/ktx_firmware.h"

#include <cstdio>
#include <cstring>

#include "sim/board_profile.h"
#include "sim/exit_status.h"
#include "sim/flash_model.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;

namespace {

constexpr uint32_t kBiosSegment = 0xF0000;
constexpr uint32_t kBlockSize = 13;  // function/status, ESI, EDI, ECX
// SMM entry, the handler's own work and the resume.
constexpr uint64_t kSmmNs = 20000;
// The handler compares the candidate buffer in RAM, a word at a time.
constexpr uint64_t kRamWordNs = 10;

struct FunctionName {
  const char* name;
  uint8_t number;
};
const FunctionName kFunctions[] = {
    {"GetFlashInfo", ktx_function::kGetFlashInfo}, {"EraseBlock", ktx_function::kEraseBlock},
    {"WriteBlock", ktx_function::kWriteBlock},     {"ReadBlock", ktx_function::kReadBlock},
    {"CheckBuffer", ktx_function::kCheckBuffer},   {"Finish", ktx_function::kFinish}};

const char* FunctionText(uint8_t number) {
  for (const FunctionName& f : kFunctions)
    if (f.number == number) return f.name;
  return "an unknown function";
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t FunctionNumber(const json& v, const std::string& where) {
  if (v.is_string())
    for (const FunctionName& f : kFunctions)
      if (v.get<std::string>() == f.name) return f.number;
  throw ProfileError(
      where + ": one of GetFlashInfo, EraseBlock, WriteBlock, ReadBlock, CheckBuffer, Finish");
}

uint32_t U32(const json& v, const std::string& where) {
  return static_cast<uint32_t>(ProfileUnsigned(v, where, 0xFFFFFFFF));
}

std::string Text(const json& v, const std::string& where) {
  if (!v.is_string()) throw ProfileError(where + ": must be a string");
  return v.get<std::string>();
}

KtxFault ParseFault(const json& f, const std::string& where) {
  CheckKeys(f, where,
            {"function", "call", "fromThenOn", "noEffect", "status", "performed", "ebx", "ecx",
             "convention"});
  KtxFault out;
  if (!f.contains("function")) throw ProfileError(where + ": needs \"function\"");
  out.function = FunctionNumber(f["function"], where + ".function");
  if (f.contains("call")) {
    out.call = U32(f["call"], where + ".call");
    if (out.call == 0) throw ProfileError(where + ".call: calls are counted from 1");
  }
  if (f.contains("fromThenOn"))
    out.fromThenOn = ProfileBool(f["fromThenOn"], where + ".fromThenOn");
  if (f.contains("noEffect")) out.noEffect = ProfileBool(f["noEffect"], where + ".noEffect");
  if (f.contains("status"))
    out.status = static_cast<uint16_t>(ProfileUnsigned(f["status"], where + ".status", 0xFFFF));
  if (out.noEffect == f.contains("status"))
    throw ProfileError(where + ": give either a non-zero \"status\" or \"noEffect\": true");
  if (!out.noEffect && out.status == 0)
    throw ProfileError(where + ".status: a failing call reports a non-zero status");
  if (f.contains("performed")) out.performed = ProfileBool(f["performed"], where + ".performed");
  if (f.contains("ebx") || f.contains("ecx")) {
    out.results = true;
    if (f.contains("ebx")) out.ebx = U32(f["ebx"], where + ".ebx");
    if (f.contains("ecx")) out.ecx = U32(f["ecx"], where + ".ecx");
  }
  if (out.noEffect && (out.performed || out.results))
    throw ProfileError(where + ": \"performed\", \"ebx\" and \"ecx\" go with a \"status\"");
  if (f.contains("convention")) {
    const std::string c = Text(f["convention"], where + ".convention");
    if (c == "block") {
      out.convention = KtxFault::Convention::kBlock;
    } else if (c == "register") {
      out.convention = KtxFault::Convention::kRegister;
    } else {
      throw ProfileError(where + ".convention: \"block\" or \"register\"");
    }
  }
  return out;
}

KtxFlipBit ParseFlip(const json& f, const std::string& where, uint32_t flashSize) {
  CheckKeys(f, where, {"distance", "bit", "on"});
  KtxFlipBit out;
  if (!f.contains("distance")) throw ProfileError(where + ": needs \"distance\"");
  out.distance = U32(f["distance"], where + ".distance");
  if (out.distance == 0 || out.distance > flashSize)
    throw ProfileError(where + ".distance: from 1 (the top byte) to the flash size");
  if (f.contains("bit"))
    out.bit = static_cast<uint8_t>(ProfileUnsigned(f["bit"], where + ".bit", 7));
  if (f.contains("on")) {
    const std::string on = Text(f["on"], where + ".on");
    if (on != "write" && on != "read") throw ProfileError(where + ".on: \"write\" or \"read\"");
    out.onRead = on == "read";
  }
  return out;
}

}  // namespace

FirmwareRecord ParseFirmwareRecord(const json& r, const std::string& where) {
  if (!r.is_object() || !r.contains("signature"))
    throw ProfileError(where + ": a record needs \"signature\"");
  FirmwareRecord out;
  out.signature = Text(r["signature"], where + ".signature");
  if (out.signature == "$KTX") {
    CheckKeys(r, where, {"signature", "at", "port"});
  } else if (out.signature == "$C7S") {
    CheckKeys(r, where, {"signature", "at"});
  } else if (out.signature == "$HTS") {
    CheckKeys(r, where, {"signature", "at", "answers"});
  } else if (out.signature == "$ECB") {
    CheckKeys(r, where,
              {"signature", "at", "flags", "areaOffset", "areaSize", "messageAt", "message"});
  } else {
    throw ProfileError(where + ".signature: one of $KTX, $C7S, $HTS, $ECB");
  }
  if (!r.contains("at"))
    throw ProfileError(where + ": needs \"at\" (an offset in the BIOS segment)");
  out.at = static_cast<uint32_t>(ProfileUnsigned(r["at"], where + ".at", 0xFFFF));
  if (r.contains("port"))
    out.port = static_cast<uint16_t>(ProfileUnsigned(r["port"], where + ".port", 0xFFFF));
  if (r.contains("answers")) out.answers = ProfileBool(r["answers"], where + ".answers");
  if (r.contains("flags"))
    out.flags = static_cast<uint8_t>(ProfileUnsigned(r["flags"], where + ".flags", 0xFF));
  if (r.contains("areaOffset")) out.areaOffset = U32(r["areaOffset"], where + ".areaOffset");
  if (r.contains("areaSize")) out.areaSize = U32(r["areaSize"], where + ".areaSize");
  if (r.contains("messageAt"))
    out.messageAt =
        static_cast<uint16_t>(ProfileUnsigned(r["messageAt"], where + ".messageAt", 0xFFFF));
  if (r.contains("message")) {
    out.message = Text(r["message"], where + ".message");
    if (!r.contains("messageAt")) throw ProfileError(where + ": a message needs \"messageAt\"");
  }
  return out;
}

std::vector<FirmwareRecord> ParseFirmwareRecords(const json& s) {
  uint16_t port = 0xB2;
  if (s.contains("port"))
    port = static_cast<uint16_t>(ProfileUnsigned(s["port"], "firmware.port", 0xFFFF));
  std::vector<FirmwareRecord> records;
  if (s.contains("records")) {
    if (!s["records"].is_array()) throw ProfileError("firmware.records: must be a list");
    for (size_t i = 0; i < s["records"].size(); ++i) {
      FirmwareRecord r =
          ParseFirmwareRecord(s["records"][i], "firmware.records[" + std::to_string(i) + "]");
      if (r.signature == "$KTX" && !s["records"][i].contains("port")) r.port = port;
      records.push_back(r);
    }
  } else {
    FirmwareRecord ktx;
    ktx.signature = "$KTX";
    ktx.at = 0xE100;
    ktx.port = port;
    FirmwareRecord c7s;
    c7s.signature = "$C7S";
    c7s.at = 0xE108;
    FirmwareRecord hts;
    hts.signature = "$HTS";
    hts.at = 0xE110;
    records = {ktx, c7s, hts};
  }
  return records;
}

KtxFirmwareConfig ParseKtxFirmware(const json& s, FlashPart* flash) {
  CheckKeys(s, "firmware",
            {"port", "records", "bootBlockSize", "nvramSize", "partName", "partNameNul",
             "infoStatusByte", "checkBuffer", "faults"});
  KtxFirmwareConfig c;
  if (s.contains("port"))
    c.port = static_cast<uint16_t>(ProfileUnsigned(s["port"], "firmware.port", 0xFFFF));
  c.records = ParseFirmwareRecords(s);
  if (s.contains("bootBlockSize"))
    c.bootBlockSize = U32(s["bootBlockSize"], "firmware.bootBlockSize");
  if (s.contains("nvramSize")) c.nvramSize = U32(s["nvramSize"], "firmware.nvramSize");
  if (auto* model = dynamic_cast<FlashModel*>(flash))
    c.partName = model->info().title;
  else
    c.partName = flash != nullptr ? "ROM" : "";
  if (s.contains("partName")) c.partName = Text(s["partName"], "firmware.partName");
  if (s.contains("partNameNul"))
    c.partNameNul = ProfileBool(s["partNameNul"], "firmware.partNameNul");
  if (c.partName.size() + (c.partNameNul ? 1 : 0) > 0x2000)
    throw ProfileError("firmware.partName: with its NUL longer than the 8 KB buffer");
  if (s.contains("infoStatusByte")) {
    c.leavesInfoStatus = true;
    c.infoStatusByte =
        static_cast<uint8_t>(ProfileUnsigned(s["infoStatusByte"], "firmware.infoStatusByte", 0xFF));
  }
  if (s.contains("checkBuffer")) {
    const json& b = s["checkBuffer"];
    CheckKeys(b, "firmware.checkBuffer", {"rule", "skew", "skewAAAA"});
    const std::string rule =
        b.contains("rule") ? Text(b["rule"], "firmware.checkBuffer.rule") : "first";
    if (rule == "first") {
      c.rule = KtxFirmwareConfig::Rule::kFirst;
    } else if (rule == "skew") {
      c.rule = KtxFirmwareConfig::Rule::kSkew;
    } else if (rule == "never") {
      c.rule = KtxFirmwareConfig::Rule::kNever;
    } else {
      throw ProfileError("firmware.checkBuffer.rule: \"first\", \"skew\" or \"never\"");
    }
    if ((b.contains("skew") || b.contains("skewAAAA")) && c.rule != KtxFirmwareConfig::Rule::kSkew)
      throw ProfileError("firmware.checkBuffer: a skew needs \"rule\": \"skew\"");
    if (b.contains("skew")) c.skew5555 = U32(b["skew"], "firmware.checkBuffer.skew");
    c.skewAAAA = c.skew5555;
    if (b.contains("skewAAAA")) c.skewAAAA = U32(b["skewAAAA"], "firmware.checkBuffer.skewAAAA");
  }
  if (s.contains("faults")) {
    if (!s["faults"].is_array()) throw ProfileError("firmware.faults: must be a list");
    const uint32_t flashSize = flash != nullptr ? static_cast<uint32_t>(flash->cells().size()) : 0;
    for (size_t i = 0; i < s["faults"].size(); ++i) {
      const json& f = s["faults"][i];
      const std::string where = "firmware.faults[" + std::to_string(i) + "]";
      if (f.is_object() && f.contains("flipBit")) {
        CheckKeys(f, where, {"flipBit"});
        c.flips.push_back(ParseFlip(f["flipBit"], where + ".flipBit", flashSize));
      } else {
        c.faults.push_back(ParseFault(f, where));
      }
    }
  }
  return c;
}

KtxFirmware::KtxFirmware(Machine& machine, KtxFirmwareConfig config)
    : machine_(machine), config_(std::move(config)) {}

uint32_t KtxFirmware::in(uint16_t, unsigned width) { return AllOnes(width); }

void KtxFirmware::out(uint16_t, uint32_t value, unsigned width) {
  if (width != 2) return;
  if ((value & 0xFF) == (kKtxBeginCommand & 0xFF)) {
    session_ = true;
    ++beginCommands_;
  } else {
    ++unanswered_;  // a service command without its register frame
  }
}

void KtxFirmware::reset() { session_ = false; }

void KtxFirmware::boot() {
  uint8_t* segment = machine_.conventional() + kBiosSegment;
  for (const FirmwareRecord& r : config_.records) PutFirmwareRecord(segment, r);
}

void KtxFirmware::beginRun() {
  calls_.fill(0);
  haveFirstCandidate_ = false;
  firstCandidate_ = 0;
}

void KtxFirmware::smi(uint16_t port, uint16_t value, SmiRegisters& regs) {
  if (port != config_.port) {
    machine_.ports().out(port, value, 2);  // another port: a plain write
    return;
  }
  machine_.clock().advance(kSmmNs);
  if ((value & 0xFF) == (kKtxBeginCommand & 0xFF)) {
    session_ = true;
    ++beginCommands_;
    return;
  }
  if ((value & 0xFF) != 0x88) return;  // not a service command
  const uint8_t function = static_cast<uint8_t>(value >> 8);
  if (regs.ebx != kKtxRegisterSignature) {
    blockCall(function, regs.ebx);
    return;
  }
  Reply r = dispatch(function, regs.esi, regs.edi, regs.ecx, false);
  regs.eax = (regs.eax & 0xFFFF0000u) | r.status;
  if (r.results) {
    regs.ebx = r.ebx;
    regs.ecx = r.ecx;
  }
}

bool KtxFirmware::servesBlock(uint32_t at) const {
  if (at < 4 || at + kBlockSize > 0x10000) return false;
  const uint8_t* segment = machine_.conventional() + kBiosSegment;
  if (std::memcmp(segment + at - 4, "$HTS", 4) != 0) return false;
  for (const FirmwareRecord& r : config_.records)
    if (r.signature == "$HTS" && !r.answers && r.at + 4 == at) return false;
  return true;
}

void KtxFirmware::blockCall(uint8_t function, uint32_t at) {
  if (!session_ || !servesBlock(at)) {
    ++unanswered_;
    return;
  }
  uint8_t* block = machine_.conventional() + kBiosSegment + at;
  Reply r;
  if (block[0] != function) {
    r.status = kKtxBadFunction;  // the block names another function than the port
  } else {
    r = dispatch(function, Get32(block + 1), Get32(block + 5), Get32(block + 9), true);
  }
  if (r.results) {
    Put32(block + 1, r.ebx);
    Put32(block + 5, r.ecx);
  }
  if (r.status == 0) {
    block[0] = 0;
    if (function == ktx_function::kGetFlashInfo && config_.leavesInfoStatus)
      block[0] = config_.infoStatusByte;
  } else {
    block[0] = (r.status & 0xFF) != 0 ? static_cast<uint8_t>(r.status) : 0xFF;
  }
  if (function == ktx_function::kFinish) session_ = false;
}

uint8_t* KtxFirmware::programBytes(const char* function, uint32_t esi, size_t size) {
  uint8_t* p = esi <= 0xFFFF ? machine_.programData(static_cast<uint16_t>(esi), size) : nullptr;
  if (p == nullptr) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the firmware flash service's %s was given a buffer at offset %08x (%zu bytes) "
                  "outside the program's data",
                  function, static_cast<unsigned>(esi), size);
    throw MachineFault{kExitForbiddenAccess, buf};
  }
  return p;
}

uint16_t KtxFirmware::checkRange(uint32_t distance, uint32_t length) const {
  if (length != 0x1000 && length != 0x2000) return kKtxBadLength;
  FlashPart* flash = machine_.flash();
  const uint64_t size = flash != nullptr ? flash->cells().size() : 0;
  if (distance % 0x1000 != 0 || distance > size || distance < length) return kKtxBadDistance;
  return 0;
}

KtxFirmware::Reply KtxFirmware::dispatch(uint8_t function, uint32_t esi, uint32_t edi, uint32_t ecx,
                                         bool block) {
  const uint32_t count = ++calls_[function];
  const KtxFault* fault = nullptr;
  for (const KtxFault& f : config_.faults) {
    if (f.function != function) continue;
    if (f.convention == KtxFault::Convention::kBlock && !block) continue;
    if (f.convention == KtxFault::Convention::kRegister && block) continue;
    if (count == f.call || (f.fromThenOn && count > f.call)) fault = &f;
  }
  if (fault != nullptr && !fault->noEffect) {
    Reply r;
    if (fault->performed) r = perform(function, esi, edi, ecx, false);
    r.status = fault->status;
    r.results = fault->results;
    r.ebx = fault->ebx;
    r.ecx = fault->ecx;
    return r;
  }
  return perform(function, esi, edi, ecx, fault != nullptr);
}

KtxFirmware::Reply KtxFirmware::perform(uint8_t function, uint32_t esi, uint32_t edi, uint32_t ecx,
                                        bool noEffect) {
  const char* name = FunctionText(function);
  Reply ok;
  switch (function) {
    case ktx_function::kGetFlashInfo: {
      uint8_t* name8 =
          programBytes(name, esi, config_.partName.size() + (config_.partNameNul ? 1 : 0));
      if (noEffect) return ok;
      std::memcpy(name8, config_.partName.data(), config_.partName.size());
      if (config_.partNameNul) name8[config_.partName.size()] = 0;
      return getFlashInfo(esi);
    }
    case ktx_function::kEraseBlock: {
      Reply r;
      r.status = checkRange(edi, ecx);
      if (r.status != 0 || noEffect) return r;
      return erase(edi, ecx);
    }
    case ktx_function::kWriteBlock: {
      Reply r;
      r.status = checkRange(edi, ecx);
      if (r.status != 0) return r;
      const uint8_t* data = programBytes(name, esi, ecx);
      if (noEffect) return r;
      return write(data, edi, ecx);
    }
    case ktx_function::kReadBlock: {
      Reply r;
      r.status = checkRange(edi, ecx);
      if (r.status != 0) return r;
      uint8_t* data = programBytes(name, esi, ecx);
      if (noEffect) return r;
      return read(data, edi, ecx);
    }
    case ktx_function::kCheckBuffer: {
      Reply r;
      if (ecx == 0 || ecx > 0x1000) {
        r.status = kKtxBadLength;
        return r;
      }
      const uint8_t* words = programBytes(name, esi, static_cast<size_t>(ecx) * 2);
      if (noEffect) return r;
      return checkBuffer(words, esi, static_cast<uint16_t>(edi), ecx);
    }
    case ktx_function::kFinish:
      return ok;
    default: {
      Reply r;
      r.status = kKtxBadFunction;
      return r;
    }
  }
}

KtxFirmware::Reply KtxFirmware::getFlashInfo(uint32_t) {
  Reply r;
  r.results = true;
  r.ebx = config_.bootBlockSize;
  r.ecx = config_.nvramSize;
  return r;
}

KtxFirmware::Reply KtxFirmware::erase(uint32_t distance, uint32_t length) {
  Reply r;
  FlashPart* flash = machine_.flash();
  auto* model = dynamic_cast<FlashModel*>(flash);
  if (model == nullptr) {  // a plain ROM cannot be erased
    r.status = kKtxFlashFailed;
    return r;
  }
  uint64_t ns = 0;
  const uint32_t offset = static_cast<uint32_t>(flash->cells().size() - distance);
  if (!model->serviceErase(offset, length, &ns)) r.status = kKtxFlashFailed;
  machine_.clock().advance(ns);
  return r;
}

KtxFirmware::Reply KtxFirmware::write(const uint8_t* data, uint32_t distance, uint32_t length) {
  Reply r;
  FlashPart* flash = machine_.flash();
  auto* model = dynamic_cast<FlashModel*>(flash);
  if (model == nullptr) {
    r.status = kKtxFlashFailed;
    return r;
  }
  std::vector<uint8_t> bytes(data, data + length);
  for (const KtxFlipBit& f : config_.flips)
    if (!f.onRead && f.distance <= distance && f.distance > distance - length)
      bytes[distance - f.distance] ^= static_cast<uint8_t>(1u << f.bit);
  uint64_t ns = 0;
  const uint32_t offset = static_cast<uint32_t>(flash->cells().size() - distance);
  if (!model->serviceProgram(offset, bytes.data(), length, &ns)) r.status = kKtxFlashFailed;
  machine_.clock().advance(ns);
  return r;
}

KtxFirmware::Reply KtxFirmware::read(uint8_t* data, uint32_t distance, uint32_t length) {
  Reply r;
  FlashPart* flash = machine_.flash();
  auto* model = dynamic_cast<FlashModel*>(flash);
  const uint32_t offset = static_cast<uint32_t>(flash->cells().size() - distance);
  if (model != nullptr) {
    model->serviceReadBlock(offset, data, length);
  } else {
    std::memcpy(data, flash->cells().data() + offset, length);
  }
  for (const KtxFlipBit& f : config_.flips)
    if (f.onRead && f.distance <= distance && f.distance > distance - length)
      data[distance - f.distance] ^= static_cast<uint8_t>(1u << f.bit);
  const FlashDecode* decode = machine_.flashDecode();
  machine_.clock().advance(length * (decode != nullptr ? decode->cycleNs() : kIsaMemCycleNs));
  return r;
}

KtxFirmware::Reply KtxFirmware::checkBuffer(const uint8_t* words, uint32_t esi, uint16_t pattern,
                                            uint32_t count) {
  Reply r;
  if (!haveFirstCandidate_) {
    haveFirstCandidate_ = true;
    firstCandidate_ = esi;
  }
  machine_.clock().advance(count * kRamWordNs);
  bool holds = true;
  for (uint32_t i = 0; i < count && holds; ++i)
    holds = (words[2 * i] | words[2 * i + 1] << 8) == pattern;
  uint32_t skew = 0;
  switch (config_.rule) {
    case KtxFirmwareConfig::Rule::kFirst:
      break;
    case KtxFirmwareConfig::Rule::kSkew:
      skew = pattern == 0xAAAA ? config_.skewAAAA : config_.skew5555;
      break;
    case KtxFirmwareConfig::Rule::kNever:
      holds = false;
      break;
  }
  if (!holds || esi < static_cast<uint64_t>(firstCandidate_) + skew) r.status = kKtxBufferRefused;
  return r;
}

std::unique_ptr<KtxFirmware> FitKtxFirmware(Machine& machine) {
  const json& section = machine.profile().firmware;
  if (section.is_null()) return nullptr;
  auto firmware =
      std::make_unique<KtxFirmware>(machine, ParseKtxFirmware(section, machine.flash()));
  KtxFirmware* f = firmware.get();
  machine.ports().attach(f);
  machine.setSmiHandler(
      [f](uint16_t port, uint16_t value, SmiRegisters& regs) { f->smi(port, value, regs); });
  return firmware;
}

}  // namespace sim

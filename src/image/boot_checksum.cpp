// The boot-block checksum of a 64 KB bank.
#include "image/boot_checksum.h"

#include "base/run_state.h"

namespace {

const uint32_t kBcsSignature = 0x53434224;  // "$BCS"

}  // namespace

bool ChecksumRuleApplies() { return g_run.biosTypeByte == '8'; }

// "$BCS" counts at offsets that are multiples of 4 and only where its field
// fits in the bank after it, so one at the bank's last word is no record.
void FindChecksumField(const ImageArea& bank) {
  if (!ChecksumRuleApplies()) return;
  AreaReader reader(bank);
  for (uint32_t x = 0; x + 8 <= bank.size; x += 4) {
    if (reader.word32(x) == kBcsSignature) {
      g_run.checksumFieldOffset = static_cast<uint16_t>(x + 4);
      return;
    }
  }
  g_run.checksumFieldOffset = kDefaultChecksumField;
}

// A boot block larger than the bank is summed over the bank alone: the
// words beyond it are not the bank's.
uint32_t BootBlockSum(const ImageArea& bank) {
  uint32_t length = g_run.bootBlockSize < bank.size ? g_run.bootBlockSize : bank.size;
  AreaReader reader(bank);
  uint32_t sum = 0;
  for (uint32_t x = 0; x + 4 <= length; x += 4) sum += reader.word32(x);
  return sum;
}

bool BootChecksumOk(const ImageArea& bank) { return BootBlockSum(bank) == 0; }

void StoreBootChecksum(const ImageArea& bank) {
  if (!ChecksumRuleApplies()) return;
  FindChecksumField(bank);
  AreaWrite32(bank, g_run.checksumFieldOffset, 0);
  const uint32_t value = 0u - BootBlockSum(bank);
  AreaWrite32(bank, g_run.checksumFieldOffset, value);
  g_run.newChecksum = value;
}

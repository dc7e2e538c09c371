// The boot-block checksum of a 64 KB bank: on a BIOS whose type byte is
// '8', the 32-bit sum over the first bootBlockSize bytes of an image's top
// bank must be 0, and a bank whose bytes the program changes gets its
// checksum field recomputed.
#ifndef PROMBURN_IMAGE_BOOT_CHECKSUM_H
#define PROMBURN_IMAGE_BOOT_CHECKSUM_H

#include <stdint.h>

#include "image/image_area.h"

// Where the field lies when the bank has no "$BCS" record.
const uint16_t kDefaultChecksumField = 0xFF50;

// Whether the running BIOS asks for the boot-block checksum (type byte '8').
bool ChecksumRuleApplies();

// Only when the rule applies: checksumFieldOffset = the bank offset of the
// field (after "$BCS", else kDefaultChecksumField).
void FindChecksumField(const ImageArea& bank);
// The sum modulo 2^32 of the bank's little-endian words below
// bootBlockSize, and never past the bank's end.
uint32_t BootBlockSum(const ImageArea& bank);
bool BootChecksumOk(const ImageArea& bank);
// Only when the rule applies: the field is rewritten so that the sum is 0
// (when the field lies inside the summed bytes); checksumFieldOffset and
// newChecksum are set.
void StoreBootChecksum(const ImageArea& bank);

#endif

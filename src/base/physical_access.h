// Physical memory and I/O port access.
//
// One implementation per platform, chosen at link time. Addresses are 32-bit
// physical addresses; arithmetic on them is modulo 2^32. An address below
// 1 MB works at any time; an address above 1 MB only after EnterFlatMode has
// returned entered.
#ifndef PROMBURN_BASE_PHYSICAL_ACCESS_H
#define PROMBURN_BASE_PHYSICAL_ACCESS_H

#include <stdint.h>

// The running BIOS's segment, F000h, as a physical address.
const uint32_t kBiosSegmentBase = 0x000F0000;

uint8_t PhysRead8(uint32_t address);
uint16_t PhysRead16(uint32_t address);
uint32_t PhysRead32(uint32_t address);
void PhysWrite8(uint32_t address, uint8_t value);
// The same byte accesses for the loops that make them per programmed byte
// or per status poll. A platform may inline these there (the DOS build
// does, so that such a loop makes no call per bus cycle); everywhere else
// the routines above keep the program small.
uint8_t PhysRead8Inline(uint32_t address);
void PhysWrite8Inline(uint32_t address, uint8_t value);
// The same for the scan of the BIOS segment for a record's signature, a
// dword read at each offset.
uint32_t PhysRead32Inline(uint32_t address);
void PhysWrite32(uint32_t address, uint32_t value);
// count bytes from address upward into buffer (count 0 stands for 65536 is not
// used: callers pass 1 to 8000h).
void PhysReadBlock(uint32_t address, void* buffer, uint16_t count);
// The toggle-bit wait of the flash drivers: polls of two byte reads of
// address each, one after the other, until bit 6 reads the same in both
// reads of a poll (true) or maxPolls polls have shown it toggling (false;
// 0 makes none). Most of a flash is spent here, so the platform keeps the
// loop to the two reads, the test and the count.
bool PhysToggleSettles(uint32_t address, uint32_t maxPolls);
// The status wait of the firmware-hub driver: polls of a write of command
// at address, two writes of 00h to port E0h (the part's bus pause) and a
// read of address, until a read has bit 7 set (true) or maxPolls polls
// have not (false; 0 makes none). *status is the last read, unchanged when
// there was none. As in the toggle-bit wait, the platform keeps the loop to
// its cycles, the test and the count.
bool PhysStatusReady(uint32_t address, uint8_t command, uint32_t maxPolls, uint8_t* status);
// The JEDEC driver's byte program over count bytes from source (1 to
// 10000h), to address upward: for each, AAh at unlock1, 55h at unlock2,
// A0h at unlock1, the byte at its address, then the toggle-bit wait of
// PhysToggleSettles there; the next byte only after a wait that settled
// (true when every one did). One platform routine, so that the loop holds
// no call. Callers keep to the flash window: every address at or above
// 1 MB, in flat mode, and maxPolls at least 1.
bool PhysJedecProgram(uint32_t unlock1, uint32_t unlock2, uint32_t address, const uint8_t* source,
                      uint32_t count, uint32_t maxPolls);
// The sector-protected driver's byte program, the same way: for each byte,
// 10h at its address, the byte there, then the toggle-bit wait there.
bool PhysSdpProgram(uint32_t address, const uint8_t* source, uint32_t count, uint32_t maxPolls);
// The firmware-hub driver's byte program over count bytes from source (1
// to 10000h), to address upward: for each, a write of first at its address
// and one of the byte, each followed by two writes of 00h to port E0h (the
// bus pause), then the status wait of PhysStatusReady; the next byte only
// after a wait that ended ready (true when every one did). *status is the
// last status read. One platform routine, so that the loop holds no call.
// Callers keep to the hub's window: address at or above 1 MB, in flat
// mode, and maxPolls at least 1.
bool PhysProgramWithStatus(uint32_t address, const uint8_t* source, uint32_t count, uint8_t first,
                           uint8_t command, uint32_t maxPolls, uint8_t* status);

uint8_t PortIn8(uint16_t port);
uint16_t PortIn16(uint16_t port);
uint32_t PortIn32(uint16_t port);
void PortOut8(uint16_t port, uint8_t value);
void PortOut16(uint16_t port, uint16_t value);
void PortOut32(uint16_t port, uint32_t value);

// The routines from here on have plain C linkage: promburn-dos finds the DOS
// build's own by name in the .COM's function map, to watch the processor
// events they make (cli, sti, hlt, the SMI port write, the machine status
// word, the flat switch), and refuses to run without any of them.
extern "C" {

void DisableInterrupts();  // cli
void EnableInterrupts();   // sti
void HaltProcessor();      // hlt; returns if the processor resumes

// The register frame handed to the firmware by an SMI port write and taken
// back from it.
struct KtxRegisterFrame {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
  uint32_t esi;
  uint32_t edi;
};

// Loads the six registers from the frame, writes value to port as a 16-bit
// OUT and stores the six registers back into the frame.
void SmiPortWrite(uint16_t port, uint16_t value, KtxRegisterFrame* frame);

// --- platform halves of EnterFlatMode -----------------------------------------
// True when the protection-enable bit of the machine status word is set
// (virtual-8086 mode under a memory manager). Touches nothing.
bool PlatformProtectionEnabled();
// Loads the descriptor table, passes through protected mode and back and
// leaves DS and ES (and whatever else the platform's accesses use) with 4 GB
// limits. Called with interrupts disabled, after
// A20 and the NMI mask have been set by the core.
void PlatformLoadFlatSegments();

}  // extern "C"

#endif

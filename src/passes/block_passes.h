// The erase and program passes that both ways of flashing walk: 4 KB blocks
// by distance, from the image size down to 1000h, each block put to
// BlockDecision (which draws the progress line and skips the preserved
// range). The way of flashing supplies what is done to one block; a pass
// reports how it ended and leaves the end of the run to its caller.
#ifndef PROMBURN_PASSES_BLOCK_PASSES_H
#define PROMBURN_PASSES_BLOCK_PASSES_H

#include <stdint.h>

enum PassResult : uint8_t {
  PassDone,
  PassReadFailed,  // the file could not be read; pendingMessage says so
  PassWorkFailed,  // a block could not be erased or written
};

// One block's work at distance d: false when it failed. It may pass over
// the block (an already blank block, the EC area) by returning true.
typedef bool (*BlockWork)(uint32_t distance);
// Gets the file's bytes for the block at distance d, which the pass asks
// for every block in file order, skipped ones included: false when the
// file could not be read.
typedef bool (*BlockRead)(uint32_t distance);

// "\n\r", the progress template, every block that BlockDecision lets
// through to erase, then "Erasing Done!". pendingMessage is the erase
// failure throughout.
PassResult RunErasePass(BlockWork erase);
// The preserved count starts afresh, then the progress template; for each
// block read (with the file-read failure pending), then BlockDecision and
// program (with the write failure pending); then "Programming Done!".
PassResult RunProgramPass(BlockRead read, BlockWork program);

#endif

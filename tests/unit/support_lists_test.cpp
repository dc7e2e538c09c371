// The L command's two lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/part_table.h"
#include "run_test_support.h"

namespace {

using namespace runtest;

TEST(SupportLists, FlashPartsThenChipsetsWithPaddedNames) {
  const std::string flashTitle = Text("flashListTitle");
  const std::string chipsetTitle = Text("chipsetListTitle");
  Board board("piix4-sst39sf020");
  board.addFile("BIOS.ROM", Image(0x1000));
  board.run(" BIOS.ROM /L");
  EXPECT_EQ(board.result().status, 1);
  const std::string& out = board.console();
  ASSERT_EQ(out.rfind(flashTitle, 0), 0u) << "the lists are the only output";

  const std::vector<std::string> parts = ListLines(out, flashTitle, chipsetTitle);
  ASSERT_EQ(parts.size(), NamedPartCount());
  EXPECT_EQ(parts, ListedParts());
  for (const std::string& p : parts) EXPECT_EQ(p.size(), 17u) << p;

  const std::vector<std::string> chipsets = ListLines(out, chipsetTitle, "");
  ASSERT_EQ(chipsets.size(), 15u);
  EXPECT_EQ(chipsets, ListedChipsets());
  for (const std::string& c : chipsets) EXPECT_EQ(c.size(), 23u) << c;

  // The end rows are not listed (no name of their first word), and the
  // output ends with the last name.
  const std::string unknown = Text("unknownFlash").substr(0, Text("unknownFlash").find(' '));
  EXPECT_TRUE(StartsWith(Text("unknownChipset"), unknown + " "));
  EXPECT_EQ(out.find(unknown), std::string::npos);
  EXPECT_TRUE(EndsWith(out, ListedChipsets().back() + "\n\r")) << out;
}

}  // namespace

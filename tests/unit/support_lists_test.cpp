// The L command's two lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "direct_run.h"

namespace {

// The lines between a list's title and the next title (or the end).
std::vector<std::string> ListLines(const std::string& console, const std::string& title,
                                   const std::string& next) {
  std::vector<std::string> lines;
  size_t at = console.find(title);
  if (at == std::string::npos) return lines;
  at += title.size();
  const size_t end = next.empty() ? console.size() : console.find(next, at);
  while (at < end) {
    size_t eol = console.find("\n\r", at);
    if (eol == std::string::npos || eol >= end) {
      lines.push_back(console.substr(at, end - at) + "<no line end>");
      break;
    }
    lines.push_back(console.substr(at, eol - at));
    at = eol + 2;
  }
  return lines;
}

TEST(SupportLists, FlashPartsThenChipsetsWithPaddedNames) {
  const std::string flashTitle = "\n\r-  Flash Part Support List  - \n\r";
  const std::string chipsetTitle = "\n\r-  Chipset Support List  - \n\r";
  direct::Run run(direct::Board("piix4-sst39sf020"));
  run.m().dos().addFile("BIOS.ROM", direct::Image(0x1000));
  run.Go(" BIOS.ROM /L");
  EXPECT_EQ(run.result.status, 1);
  const std::string& out = run.console();
  ASSERT_EQ(out.rfind(flashTitle, 0), 0u) << "the lists are the only output";

  const std::vector<std::string> parts = ListLines(out, flashTitle, chipsetTitle);
  ASSERT_EQ(parts.size(), 48u);
  EXPECT_EQ(parts.front(), "AMD 29F002T      ");
  EXPECT_EQ(parts[26], "SST 49LF040 (LPC)");
  EXPECT_EQ(parts.back(), "SST 49LF008      ");
  for (const std::string& p : parts) EXPECT_EQ(p.size(), 17u) << p;

  const std::vector<std::string> chipsets = ListLines(out, chipsetTitle, "");
  ASSERT_EQ(chipsets.size(), 15u);
  EXPECT_EQ(chipsets.front(), "VIA 686A/B Chipset     ");
  EXPECT_EQ(chipsets[6], "Intel FW82801AA Chipset");
  EXPECT_EQ(chipsets.back(), "ST Client Chipset      ");
  for (const std::string& c : chipsets) EXPECT_EQ(c.size(), 23u) << c;

  // The end rows are not listed, and the output ends with the last name.
  EXPECT_EQ(out.find("Unknow"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 25), "ST Client Chipset      \n\r");
}

}  // namespace

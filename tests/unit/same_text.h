// Whether two long texts (a trace file of megabytes) are the same; when
// they are not, the failure names the first byte where they part and a few
// bytes of each from there, not the whole texts.
#ifndef PROMBURN_TESTS_UNIT_SAME_TEXT_H
#define PROMBURN_TESTS_UNIT_SAME_TEXT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

inline testing::AssertionResult SameText(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at.first == a.end() && at.second == b.end()) return testing::AssertionSuccess();
  const size_t offset = static_cast<size_t>(at.first - a.begin());
  return testing::AssertionFailure()
         << "the texts (" << a.size() << " and " << b.size() << " bytes) part at byte " << offset
         << ": \"" << a.substr(offset, 40) << "\" against \"" << b.substr(offset, 40) << "\"";
}

#endif

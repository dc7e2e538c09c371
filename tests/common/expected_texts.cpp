#include "tests/common/expected_texts.h"

#include <cstdio>
#include <fstream>

namespace texts {

const char kExpectedTextsFile[] = "tests/expected_texts.json";

bool DecodeByteString(const std::string& utf8, Bytes* out, std::string* error) {
  Bytes result;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      *error = "bad UTF-8 at byte " + std::to_string(i);
      return false;
    }
    if (extra > 0 && i + extra >= utf8.size()) {
      *error = "truncated UTF-8 at byte " + std::to_string(i);
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) {
        *error = "bad UTF-8 at byte " + std::to_string(i + k);
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp > 0xFF) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "code point U+%04X is not a byte (use \\u0000-\\u00ff)", cp);
      *error = buf;
      return false;
    }
    result += static_cast<char>(cp);
    i += extra + 1;
  }
  *out = result;
  return true;
}

namespace {

bool Expand(const Bytes& text, const Defines& defines, int depth, Bytes* out, std::string* error) {
  if (depth > 16) {
    *error = "defines nest too deep (a define that uses itself?)";
    return false;
  }
  Bytes result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      result += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      result += '{';
      ++i;
      continue;
    }
    size_t close = text.find('}', i + 1);
    if (close == Bytes::npos) {
      *error = "unclosed '{' (write {{ for a literal brace)";
      return false;
    }
    std::string name = text.substr(i + 1, close - i - 1);
    auto it = defines.find(name);
    if (it == defines.end()) {
      *error = "unknown define {" + name + "}";
      return false;
    }
    Bytes inner;
    if (!Expand(it->second, defines, depth + 1, &inner, error)) return false;
    result += inner;
    i = close;
  }
  *out = result;
  return true;
}

}  // namespace

bool ExpandDefines(const Bytes& text, const Defines& defines, Bytes* out, std::string* error) {
  return Expand(text, defines, 0, out, error);
}

bool ParseDefines(const nlohmann::json& data, Defines* defines, std::string* error) {
  if (!data.is_object()) {
    *error = "defines: expected an object";
    return false;
  }
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!it.value().is_string()) {
      *error = "defines: " + it.key() + ": expected a string";
      return false;
    }
    Bytes b;
    std::string e;
    if (!DecodeByteString(it.value().get<std::string>(), &b, &e)) {
      *error = "defines: " + it.key() + ": " + e;
      return false;
    }
    (*defines)[it.key()] = b;  // expanded where used, so order does not matter
  }
  return true;
}

bool LoadExpectedTexts(const std::string& sourceDir, Defines* defines, std::string* error) {
  const std::string path = sourceDir + "/" + kExpectedTextsFile;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    *error = path + ": " + e.what();
    return false;
  }
  if (!data.is_object() || !data.contains("texts")) {
    *error = path + ": needs a \"texts\" object";
    return false;
  }
  if (!ParseDefines(data["texts"], defines, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace texts

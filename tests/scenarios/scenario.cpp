#include "tests/scenarios/scenario.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "sim/board_profile.h"
#include "tests/scenarios/trace_stream.h"
#include "tools/common/escapes.h"

namespace scenario {

using nlohmann::json;

namespace {

// Shows up to 48 bytes, escaped, with at most 24 of them in front of offset `at`. For at = 30 the
// window starts at byte 6 and the text says so; for at = 10 it starts at 0 and the note is left
// out. `at` may equal b.size(), as it does when b ends first, and substr still accepts the start.
std::string Context(const Bytes& b, size_t at) {
  size_t from = at >= 24 ? at - 24 : 0;
  return "\"" + tools::EscapeBytes(b.substr(from, 48)) + "\"" +
         (from > 0 ? " (from byte " + std::to_string(from) + ")" : "");
}

// `digits` is a minimum width filled with zeros: Hex(2, 5) gives 00002, and a larger value takes
// more places.
std::string Hex(uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

bool ScenarioText(const json& value, const Defines& defines, Bytes* out, std::string* error) {
  // get<std::string>() below throws on any other JSON type, so that case becomes an error message
  // first.
  if (!value.is_string()) {
    *error = "expected a string, got " + value.dump();
    return false;
  }
  // Decoding comes first: ExpandDefines takes bytes, while the JSON string is still UTF-8, where a
  // byte such as C4h is written as U+00C4 and takes up two.
  Bytes raw;
  if (!DecodeByteString(value.get<std::string>(), &raw, error)) return false;
  return ExpandDefines(raw, defines, out, error);
}

// Scans to the first mismatch within the shorter text. If one text is the start of the other, the
// scan stops at the shorter length: "abc" against "abcd" reports byte 3, and the two sizes in the
// message show which one ended early.
std::string DescribeTextDifference(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return "";
  size_t n = std::min(expected.size(), actual.size());
  size_t at = 0;
  while (at < n && expected[at] == actual[at]) ++at;
  std::string msg = "first difference at byte " + std::to_string(at) + " (expected " +
                    std::to_string(expected.size()) + " bytes, got " +
                    std::to_string(actual.size()) + ")\n";
  msg += "  expected: " + Context(expected, at) + "\n";
  msg += "  actual:   " + Context(actual, at) + "\n";
  msg += "  whole actual text: \"" + tools::EscapeBytes(actual.substr(0, 4000)) + "\"";
  return msg;
}

std::string DescribeBinaryDifference(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return "";
  if (expected.size() != actual.size())
    return "size differs: expected " + std::to_string(expected.size()) + " bytes, got " +
           std::to_string(actual.size());
  // expected.size() means "none found yet". The two differ but have the same length here, so the
  // loop is sure to replace it with a real offset before it is used as an index below.
  size_t first = expected.size();
  size_t count = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      if (first == expected.size()) first = i;
      ++count;
    }
  }
  // For 00 01 02 03 against 00 01 FF FF this reads: 2 bytes differ; first at offset 00002h:
  // expected 02h, got FFh. The casts keep a byte such as FFh from being sign-extended to sixteen
  // digits where char is signed.
  return std::to_string(count) + " bytes differ; first at offset " + Hex(first, 5) +
         "h: expected " + Hex(static_cast<unsigned char>(expected[first]), 2) + "h, got " +
         Hex(static_cast<unsigned char>(actual[first]), 2) + "h";
}

std::string CheckLines(const Bytes& text, const std::vector<std::string>& wanted,
                       const std::vector<std::string>& unwanted) {
  LineChecker checker(wanted, unwanted);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a break still counts. A text that ends in a break gives no extra empty
    // line, because pos then equals the size and the loop stops.
    if (end == Bytes::npos) end = text.size();
    checker.feed(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
  }
  return checker.result();
}

// Takes off one K or M and leaves the rest to ParseNumber, so that 512K gives 512 * 1024 = 524288
// and 0x80000 passes through unscaled. *size is written only on success.
bool ParseSize(const std::string& text, uint64_t* size) {
  if (text.empty()) return false;
  std::string digits = text;
  uint64_t scale = 1;
  char last = digits.back();
  if (last == 'K' || last == 'k') {
    scale = 1024;
    digits.pop_back();
  } else if (last == 'M' || last == 'm') {
    scale = 1024 * 1024;
    digits.pop_back();
  }
  uint64_t n = 0;
  if (!ParseNumber(json(digits), &n)) return false;
  *size = n * scale;
  return true;
}

// ProfileUnsigned reports a bad value by throwing. That becomes false here and the exception's
// text is dropped; Number, for one, writes its own message. *number keeps its old value on
// failure, since the throw comes before the assignment.
bool ParseNumber(const json& value, uint64_t* number) {
  // The same numbers as a board profile takes: decimal, 0x... or ...h.
  try {
    *number = sim::ProfileUnsigned(value, "", UINT64_MAX);
    return true;
  } catch (const sim::ProfileError&) {
    return false;
  }
}

// --- parsing --------------------------------------------------------------

namespace {

// The place in the data and where to put the message. fail returns false so that a parser can
// report and leave in one statement. Nested parsers make a Ctx with a longer `where` and the same
// `error` pointer, which gives messages such as "g.cut/early run 2: ...".
struct Ctx {
  std::string where;
  std::string* error;
  bool fail(const std::string& what) {
    *error = where + ": " + what;
    return false;
  }
};

// The keys of one run; a scenario with one run takes them at its top level.
const std::initializer_list<const char*> kRunKeys = {"tail",
                                                     "args",
                                                     "keys",
                                                     "oem",
                                                     "powerCutAfter",
                                                     "files",
                                                     "exit",
                                                     "console",
                                                     "consoleStartsWith",
                                                     "consoleEndsWith",
                                                     "consoleContains",
                                                     "consoleExcludes",
                                                     "screen",
                                                     "flash",
                                                     "driveFiles",
                                                     "trace"};

// Each key of obj must be in allowed or in also.
bool CheckKeys(const json& obj, std::initializer_list<const char*> allowed, Ctx& ctx,
               std::initializer_list<const char*> also = {}) {
  // The parsers look keys up by name, so a misspelt "consol" would otherwise drop its check
  // without a word. The type test comes first because the loop and the callers' lookups need an
  // object.
  if (!obj.is_object()) return ctx.fail("expected an object, got " + obj.dump());
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || it.key() == a;
    for (const char* a : also) ok = ok || it.key() == a;
    if (!ok) return ctx.fail("unknown key \"" + it.key() + "\"");
  }
  return true;
}

bool Text(const json& v, const Defines& d, Bytes* out, Ctx& ctx) {
  std::string e;
  if (!ScenarioText(v, d, out, &e)) return ctx.fail(e);
  return true;
}

// A lone string is short for a list of one. Texts are appended to *out, each with its defines
// expanded.
bool TextList(const json& v, const Defines& d, std::vector<Bytes>* out, Ctx& ctx) {
  if (v.is_string()) {
    Bytes b;
    if (!Text(v, d, &b, ctx)) return false;
    out->push_back(b);
    return true;
  }
  if (!v.is_array()) return ctx.fail("expected a string or a list of strings");
  for (const json& item : v) {
    Bytes b;
    if (!Text(item, d, &b, ctx)) return false;
    out->push_back(b);
  }
  return true;
}

// Unlike TextList this neither decodes nor expands: a {name} in a screen or trace line stays as
// written.
bool StringList(const json& v, std::vector<std::string>* out, Ctx& ctx) {
  if (!v.is_array()) return ctx.fail("expected a list of strings");
  for (const json& item : v) {
    if (!item.is_string()) return ctx.fail("expected a list of strings");
    out->push_back(item.get<std::string>());
  }
  return true;
}

// A list of trace lines, each a text with its defines expanded.
bool TraceLines(const json& v, const Defines& d, std::vector<Bytes>* out, Ctx& ctx) {
  if (!v.is_array()) return ctx.fail("expected a list of strings");
  return TextList(v, d, out, ctx);
}

bool Number(const json& v, uint64_t* n, Ctx& ctx) {
  if (!ParseNumber(v, n)) return ctx.fail("expected a number, got " + v.dump());
  return true;
}

// Both slashes are refused whatever the host is, and so is a NUL, at which a C path would end
// early. "." and ".." hold no slash but name folders.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

bool ParseFiles(const json& v, std::vector<FileSpec>* out, Ctx& ctx) {
  if (!v.is_object()) return ctx.fail("\"files\" must map names to contents");
  for (auto it = v.begin(); it != v.end(); ++it) {
    Ctx c{ctx.where + " file " + it.key(), ctx.error};
    // The name becomes a host path inside the run's drive folder.
    if (!IsPlainFileName(it.key())) return c.fail("a drive file name has no folder part");
    if (!CheckKeys(it.value(),
                   {"sample", "sizeCode", "typeByte", "seed", "image", "hex", "size", "fill",
                    "copyOf", "text", "patch"},
                   c))
      return false;
    const json& how = it.value();
    // contains yields 0 or 1, so the sum counts the sources of the contents. The other allowed
    // keys, such as "seed" or "patch", do not count as one.
    int kinds = how.contains("sample") + how.contains("hex") + how.contains("size") +
                how.contains("copyOf") + how.contains("text");
    if (kinds != 1) return c.fail("give exactly one of sample, hex, size, copyOf, text");
    if (how.contains("image") && !how.contains("sample"))
      return c.fail("\"image\" adds records to a sample");
    out->push_back({it.key(), how});
  }
  return true;
}

// operator[] on a const json must not be given a missing key, so each lookup by key here comes
// after a contains or goes through value() with a default.
bool ParseFlash(const json& v, FlashExpect* out, Ctx& ctx) {
  if (!CheckKeys(v, {"unchanged", "equalsFile", "ranges"}, ctx)) return false;
  out->unchanged = v.value("unchanged", false);
  if (v.contains("equalsFile")) out->equalsFile = v["equalsFile"].get<std::string>();
  if (v.contains("ranges")) {
    for (const json& r : v["ranges"]) {
      if (!CheckKeys(r, {"from", "length", "blank", "equalsFile", "fileOffset", "unchanged"}, ctx))
        return false;
      FlashRange range;
      if (!r.contains("from") || !r.contains("length"))
        return ctx.fail("a flash range needs from and length");
      if (!Number(r["from"], &range.from, ctx) || !Number(r["length"], &range.length, ctx))
        return false;
      range.blank = r.value("blank", false);
      range.unchanged = r.value("unchanged", false);
      if (r.contains("equalsFile")) range.equalsFile = r["equalsFile"].get<std::string>();
      if (r.contains("fileOffset") && !Number(r["fileOffset"], &range.fileOffset, ctx))
        return false;
      // These are rival claims about the same cells, and a range with none of them would check
      // nothing. An explicit false counts as not given, so "blank": false alone is refused too.
      if (range.blank + range.unchanged + range.equalsFile.has_value() != 1)
        return ctx.fail("a flash range needs exactly one of blank, unchanged, equalsFile");
      out->ranges.push_back(range);
    }
  }
  return true;
}

bool ParseRun(const json& v, const Defines& d, Run* run, Ctx& ctx, bool topLevel) {
  if (!topLevel && !CheckKeys(v, kRunKeys, ctx)) return false;
  if (v.contains("tail") && v.contains("args")) return ctx.fail("give tail or args, not both");
  if (v.contains("tail")) {
    if (!Text(v["tail"], d, &run->tail, ctx)) return false;
  } else if (v.contains("args")) {
    std::vector<std::string> args;
    if (!StringList(v["args"], &args, ctx)) return false;
    run->tail.clear();
    for (const std::string& a : args) {
      Bytes b;
      if (!Text(json(a), d, &b, ctx)) return false;
      run->tail += " " + b;
    }
  }
  if (v.contains("keys") && !Text(v["keys"], d, &run->keys, ctx)) return false;
  if (v.contains("oem")) run->oem = v["oem"].get<std::string>();
  if (v.contains("powerCutAfter")) {
    // A number, or a text (defines expanded, so that a table's rows can
    // give the cut point) that holds one.
    json value = v["powerCutAfter"];
    if (value.is_string()) {
      Bytes text;
      if (!Text(value, d, &text, ctx)) return false;
      value = text;
    }
    uint64_t n = 0;
    if (!Number(value, &n, ctx)) return false;
    if (n == 0) return ctx.fail("powerCutAfter counts flash commands from 1");
    run->powerCutAfter = n;
  }
  if (v.contains("files") && !ParseFiles(v["files"], &run->files, ctx)) return false;
  if (v.contains("exit")) run->exitStatus = v["exit"].get<int>();
  if (v.contains("console")) {
    Bytes b;
    if (!Text(v["console"], d, &b, ctx)) return false;
    run->console = b;
  }
  if (v.contains("consoleStartsWith") &&
      !TextList(v["consoleStartsWith"], d, &run->consoleStartsWith, ctx))
    return false;
  if (v.contains("consoleEndsWith") &&
      !TextList(v["consoleEndsWith"], d, &run->consoleEndsWith, ctx))
    return false;
  if (v.contains("consoleContains") &&
      !TextList(v["consoleContains"], d, &run->consoleContains, ctx))
    return false;
  if (v.contains("consoleExcludes") &&
      !TextList(v["consoleExcludes"], d, &run->consoleExcludes, ctx))
    return false;
  if (v.contains("screen")) {
    std::vector<std::string> lines;
    if (!StringList(v["screen"], &lines, ctx)) return false;
    run->screen = lines;
  }
  if (v.contains("flash")) {
    FlashExpect f;
    if (!ParseFlash(v["flash"], &f, ctx)) return false;
    run->flash = f;
  }
  if (v.contains("driveFiles")) {
    for (const json& f : v["driveFiles"]) {
      if (!CheckKeys(f, {"file", "absent", "equalsFlash", "equalsFile", "unchanged", "size"}, ctx))
        return false;
      DriveFileExpect e;
      if (!f.contains("file")) return ctx.fail("a driveFiles entry needs \"file\"");
      e.file = f["file"].get<std::string>();
      if (!IsPlainFileName(e.file))
        return ctx.fail("a drive file name has no folder part: " + e.file);
      e.absent = f.value("absent", false);
      e.equalsFlash = f.value("equalsFlash", false);
      e.unchanged = f.value("unchanged", false);
      if (f.contains("equalsFile")) e.equalsFile = f["equalsFile"].get<std::string>();
      if (f.contains("size")) {
        uint64_t n;
        if (!Number(f["size"], &n, ctx)) return false;
        e.size = n;
      }
      run->driveFiles.push_back(e);
    }
  }
  if (v.contains("trace")) {
    const json& t = v["trace"];
    if (!CheckKeys(t, {"inOrder", "absent"}, ctx)) return false;
    // Trace lines take defines as texts do, so that a group names a long
    // line (a service call, say) once.
    if (t.contains("inOrder") && !TraceLines(t["inOrder"], d, &run->traceInOrder, ctx))
      return false;
    if (t.contains("absent") && !TraceLines(t["absent"], d, &run->traceAbsent, ctx)) return false;
    run->wantsTrace = true;
  }
  return true;
}

}  // namespace

namespace {

// ParseGroup joins a scenario and a row name with "/". As neither may contain one, flash/a can
// only be row a of scenario flash.
bool IsName(const std::string& name) {
  return !name.empty() && name.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                              std::string::npos;
}

// One scenario object (a row already merged in) as its runs.
bool ParseScenario(const json& s, const json& group, const Defines& defines, Scenario* sc, Ctx& c) {
  // The run keys are accepted here with or without "runs"; the loop further down refuses the mix.
  // "rows" and "defines" are not in the list: ParseGroup takes out the first and handles those of
  // a row itself, and a scenario with defines of its own is refused.
  if (!CheckKeys(s, {"name", "comment", "board", "timeout", "cycleBudget", "dosOptions", "runs"}, c,
                 kRunKeys))
    return false;
  // A scenario's own board, else the group's, else the default board.
  sc->board = s.value("board", group.value("board", json("default")));
  if (!sc->board.is_string() && !sc->board.is_object())
    return c.fail("board is a name, a file or an object");
  if (s.contains("timeout")) {
    // The type is tested first because get<int>() would throw on a string.
    if (!s["timeout"].is_number_integer() || s["timeout"].get<int>() <= 0)
      return c.fail("timeout is a number of seconds");
    sc->timeoutSeconds = s["timeout"].get<int>();
  }
  if (s.contains("cycleBudget")) {
    uint64_t n;
    if (!Number(s["cycleBudget"], &n, c)) return false;
    sc->cycleBudget = n;
  }
  if (s.contains("dosOptions")) {
    const json& o = s["dosOptions"];
    if (!o.is_array()) return c.fail("dosOptions is a list of promburn-dos options");
    for (const json& option : o) {
      if (!option.is_string()) return c.fail("dosOptions is a list of promburn-dos options");
      sc->dosOptions.push_back(option.get<std::string>());
    }
  }
  if (s.contains("runs")) {
    // This is kRunKeys without "files". A key added there belongs here too, or it would be
    // accepted beside "runs" and then ignored.
    for (const char* k : {"tail", "args", "keys", "oem", "powerCutAfter", "exit", "console",
                          "consoleStartsWith", "consoleEndsWith", "consoleContains",
                          "consoleExcludes", "screen", "flash", "driveFiles", "trace"})
      if (s.contains(k))
        return c.fail(std::string("with \"runs\", \"") + k + "\" belongs inside a run");
    std::vector<FileSpec> files;
    if (s.contains("files") && !ParseFiles(s["files"], &files, c)) return false;
    int i = 0;
    for (const json& r : s["runs"]) {
      Ctx rc{c.where + " run " + std::to_string(++i), c.error};
      Run run;
      if (!ParseRun(r, defines, &run, rc, false)) return false;
      sc->runs.push_back(run);
    }
    if (sc->runs.empty()) return c.fail("\"runs\" is empty");
    // Scenario-wide files go in front of the first run's own, and to that run only. The check for
    // an empty list has to come before runs[0] is used.
    sc->runs[0].files.insert(sc->runs[0].files.begin(), files.begin(), files.end());
  } else {
    Run run;
    if (!ParseRun(s, defines, &run, c, true)) return false;
    sc->runs.push_back(run);
  }
  for (const Run& run : sc->runs) {
    // The optionals are tested for presence, so "exit": 0 and an empty console count. Tail, keys,
    // files and powerCutAfter are inputs and do not. A run with nothing to check gets the first
    // message, one with only a console the second.
    bool expects = run.exitStatus || run.console || !run.consoleStartsWith.empty() ||
                   !run.consoleEndsWith.empty() || !run.consoleContains.empty() || run.screen ||
                   run.flash || !run.driveFiles.empty() || run.wantsTrace;
    if (!expects) return c.fail("a run without any expectation checks nothing");
    if (!run.exitStatus) return c.fail("every run states its exit status");
  }
  return true;
}

}  // namespace

bool ParseGroup(const std::string& group, const json& data, Defines defines,
                std::vector<Scenario>* out, std::string* error) {
  Ctx ctx{group, error};
  if (!CheckKeys(data, {"description", "board", "defines", "scenarios"}, ctx)) return false;
  if (data.contains("defines")) {
    // A text that more than one group expects lives in tests/expected_texts.json
    // alone: a group neither defines one of its names again nor copies its text.
    Defines own;
    if (!ParseDefines(data["defines"], &own, error)) return false;
    for (const auto& [name, text] : own) {
      if (defines.count(name) != 0)
        return ctx.fail("defines {" + name + "} again: tests/expected_texts.json has it");
      for (const auto& [shared, sharedText] : defines) {
        if (sharedText == text)
          return ctx.fail("{" + name + "} is the text of {" + shared +
                          "} in tests/expected_texts.json: use that");
      }
    }
    if (!ParseDefines(data["defines"], &defines, error)) return false;
  }
  if (!data.contains("scenarios") || !data["scenarios"].is_array())
    return ctx.fail("needs a \"scenarios\" list");
  std::set<std::string> names;
  for (const json& s : data["scenarios"]) {
    if (!s.is_object() || !s.contains("name") || !s["name"].is_string())
      return ctx.fail("every scenario needs a \"name\"");
    const std::string name = s["name"].get<std::string>();
    Ctx c{group + "." + name, error};
    if (!IsName(name)) return c.fail("a name is letters, digits and '_'");
    if (!names.insert(name).second) return c.fail("name used twice");
    if (!s.contains("rows")) {
      Scenario sc;
      sc.group = group;
      sc.name = name;
      if (!ParseScenario(s, data, defines, &sc, c)) return false;
      out->push_back(sc);
      continue;
    }
    // A table of cases: each row is the scenario with the row's keys put
    // in place of the scenario's and the row's defines added, and becomes
    // its own test, NAME/ROW.
    if (!s["rows"].is_array() || s["rows"].empty())
      return c.fail("\"rows\" is a non-empty list of objects");
    json base = s;
    base.erase("rows");
    std::set<std::string> rowNames;
    for (const json& row : s["rows"]) {
      if (!row.is_object() || !row.contains("name") || !row["name"].is_string())
        return c.fail("every row needs a \"name\"");
      const std::string rowName = row["name"].get<std::string>();
      Ctx rc{c.where + "/" + rowName, error};
      if (!IsName(rowName)) return rc.fail("a row name is letters, digits and '_'");
      if (!rowNames.insert(rowName).second) return rc.fail("row name used twice");
      json merged = base;
      Defines rowDefines = defines;
      for (auto it = row.begin(); it != row.end(); ++it) {
        if (it.key() == "defines") {
          if (!ParseDefines(it.value(), &rowDefines, error)) return rc.fail(*error);
        } else if (it.key() != "name") {
          merged[it.key()] = it.value();
        }
      }
      Scenario sc;
      sc.group = group;
      sc.name = name + "/" + rowName;
      if (!ParseScenario(merged, data, rowDefines, &sc, rc)) return false;
      out->push_back(sc);
    }
  }
  return true;
}

}  // namespace scenario

// SPDX-License-Identifier: GPL-3.0-or-later
// `mirotel list` and `mirotel info` as a user runs them, against the native module.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "catalog/catalogue.h"

namespace {

// Runs the built command through the shell and checks the exit status and text of its list and
// info subcommands. Command captures the chosen stream into an Outcome, whose Status stays -1
// unless the process exits normally. For the JSON listing, JsonReader parses that text into a Json
// tree, which Listing builds once and the JSON tests share, partly through EntryAt. The remaining
// tests compare the plain output, or the error stream, with expected fragments or whole texts.
struct Outcome {
  int Status = -1;
  std::string Output;
};

// Runs the command with the given arguments; `streams` picks what is captured.
Outcome Command(const std::string& arguments, const char* streams = "2>/dev/null") {
  // Only the program path is quoted here; the arguments reach the shell as written, so callers
  // quote what needs it. The order inside `streams` matters: "2>&1 >/dev/null" points errors at
  // the pipe first and then drops normal output, while the reverse order would drop both.
  const std::string line = std::string("'") + MIROTEL_COMMAND + "' " + arguments + " " + streams;
  Outcome run;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return run;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  const int status = pclose(pipe);
  // A process ended by a signal has no exit code and gives -1, which cannot be mistaken for a real
  // code from 0 to 255.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Module() { return std::string("--module '") + MIROTEL_MODULE + "'"; }

// ---- A small JSON reader, enough for the listing ----------------------------------------------

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::map<std::string, Json>;
// A default-built Json holds null, the variant's first alternative. The accessors throw when the
// value is of another kind, and operator[] throws on a missing key instead of adding it, so a
// listing of the wrong shape fails the test that reads it.
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> Value;
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(Value); }
  double Number() const { return std::get<double>(Value); }
  const std::string& Text() const { return std::get<std::string>(Value); }
  const JsonArray& Array() const { return std::get<JsonArray>(Value); }
  const JsonObject& Object() const { return std::get<JsonObject>(Value); }
  bool Has(const std::string& key) const { return Object().count(key) != 0; }
  const Json& operator[](const std::string& key) const { return Object().at(key); }
};

// Recursive descent over one text, with at_ as the shared cursor. A parser that returns false may
// leave the cursor anywhere, so a failure has to be passed straight up and the reader not used
// again.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  bool Read(Json& out) {
    if (!Value(out)) return false;
    Space();
    // Anything but white space after the first value makes the whole text invalid.
    return at_ == text_.size();
  }

 private:
  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) ++at_;
  }
  // Moves the cursor only on a match, so several words can be tried in turn at the same position.
  bool Literal(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    // At the end of the text this index yields a null character, which std::string guarantees, so
    // truncated input fails here. The checks for ':' ',' '}' and ']' in Value rely on the same
    // thing.
    if (text_[at_] != '"') return false;
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        const char e = text_[at_++];
        if (e == 'u') {
          if (at_ + 4 > text_.size()) return false;
          const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
          if (code >= 0x80) return false;  // the listing escapes control characters only
          out += static_cast<char>(code);
          at_ += 4;
          continue;
        }
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        // JSON does not allow raw control characters in strings. The unsigned cast keeps the bytes
        // of Japanese captions, which are 0x80 and above, from counting as negative and being
        // refused.
        return false;
      }
      out += c;
    }
    // The loop also ends when the text runs out, and then there is no closing quote to step over.
    if (at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  // Picks the parser by the first character after white space. `out` is assigned only once a value
  // is complete, so it keeps its old content on failure.
  bool Value(Json& out) {
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      JsonObject object;
      Space();
      if (text_[at_] == '}') {
        ++at_;
        out.Value = object;
        return true;
      }
      while (true) {
        Space();
        std::string key;
        if (!String(key)) return false;
        Space();
        if (text_[at_++] != ':') return false;
        Json value;
        if (!Value(value)) return false;
        // Without this check the later value would silently replace the earlier one, and a listing
        // that repeats a key would pass.
        if (object.count(key)) return false;  // no key twice
        object[key] = value;
        Space();
        if (text_[at_] == ',') {
          ++at_;
          continue;
        }
        if (text_[at_++] != '}') return false;
        out.Value = std::move(object);
        return true;
      }
    }
    if (c == '[') {
      ++at_;
      JsonArray array;
      Space();
      if (text_[at_] == ']') {
        ++at_;
        out.Value = array;
        return true;
      }
      while (true) {
        Json value;
        if (!Value(value)) return false;
        array.push_back(std::move(value));
        Space();
        if (text_[at_] == ',') {
          // A trailing comma is refused: the next Value call meets ']', which starts no value, and
          // strtod consumes nothing.
          ++at_;
          continue;
        }
        if (text_[at_++] != ']') return false;
        out.Value = std::move(array);
        return true;
      }
    }
    if (c == '"') {
      std::string text;
      if (!String(text)) return false;
      out.Value = std::move(text);
      return true;
    }
    // The comma operator stores the value and then returns true.
    if (Literal("null")) return out.Value = nullptr, true;
    if (Literal("true")) return out.Value = true, true;
    if (Literal("false")) return out.Value = false, true;
    char* end = nullptr;
    const double number = std::strtod(text_.c_str() + at_, &end);
    // An unmoved end pointer means that no number was found, which also catches any other
    // unexpected character.
    if (end == text_.c_str() + at_) return false;
    at_ = static_cast<std::size_t>(end - text_.c_str());
    // Numbers are kept as double, which holds integers up to 2^53 exactly, so the tests can
    // compare offsets and sizes for equality.
    out.Value = number;
    return true;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

const Json& Listing() {
  // The command runs once per test process, on first use. The checks inside are non-fatal because
  // the lambda returns a value; if parsing fails, the listing stays null and the first Array()
  // call on it throws.
  static const Json listing = [] {
    const Outcome run = Command("list --json " + Module());
    EXPECT_EQ(run.Status, 0);
    Json json;
    EXPECT_TRUE(JsonReader(run.Output).Read(json)) << run.Output.substr(0, 400);
    return json;
  }();
  return listing;
}

const Json& EntryAt(int index) {
  for (const Json& node : Listing().Array()) {
    // Folders carry no index, so its presence is tested before it is read.
    if (node.Has("index") && node["index"].Number() == index) return node;
  }
  // Static, so that the returned reference stays valid. It holds null, and a caller that goes on
  // to look up a field in it gets an exception.
  static const Json none;
  ADD_FAILURE() << "no entry " << index;
  return none;
}

TEST(ListCommand, JsonHoldsEveryNodeInWalkOrder) {
  const JsonArray& nodes = Listing().Array();
  // 15 folders and 163 entries.
  ASSERT_EQ(nodes.size(), 178u);
  int entries = 0, plugin = 0, unmeasured = 0;
  for (const Json& node : nodes) {
    const std::string kind = node["kind"].Text();
    const JsonArray& path = node["path"].Array();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front().Text(), "ソラミツ");
    EXPECT_EQ(path.back().Text(), node["caption"].Text());
    // The top folder has depth 0; an entry with a path of four captions, such as entry 27, has
    // depth 3.
    EXPECT_EQ(node["depth"].Number(), static_cast<double>(path.size() - 1));
    if (kind == "folder") {
      EXPECT_FALSE(node.Has("index"));
      continue;
    }
    ASSERT_EQ(kind, "entry");
    // Entries are numbered from 1 in walk order, and folders use up no number.
    EXPECT_EQ(node["index"].Number(), ++entries);
    for (const char* field : {"Flags", "Width", "Height", "Pitch", "Aux", "Backdrop", "PaletteFile", "PaletteOffset",
                              "ImageFile", "ImageOffset", "ImageSize", "Params", "Caption", "decoder", "measured"})
      EXPECT_TRUE(node.Has(field)) << field << " of entry " << entries;
    const bool by_plugin = node["decoder"].Text() == "plugin";
    // Bit 0x10 of Flags alone decides the decoder: 0x8050 contains it, so entry 27 is read by the
    // plug-in.
    EXPECT_EQ(by_plugin, (static_cast<std::uint32_t>(node["Flags"].Number()) & 0x10) != 0);
    plugin += by_plugin ? 1 : 0;
    const bool measured = std::get<bool>(node["measured"].Value);
    unmeasured += measured ? 0 : 1;
    EXPECT_EQ(measured, mirotel::FindStandIn(entries) == nullptr) << entries;
    EXPECT_EQ(node["stand_ins"].Array().empty(), measured);
  }
  EXPECT_EQ(entries, 163);
  EXPECT_EQ(plugin, 137);
  EXPECT_EQ(unmeasured, 116);
  EXPECT_EQ(nodes.front()["kind"].Text(), "folder");
  EXPECT_EQ(nodes.front()["depth"].Number(), 0);
  EXPECT_EQ(nodes.back()["caption"].Text(), "ﾗﾝｷﾝｸﾞ表示画面・横");
}

TEST(ListCommand, JsonCarriesTheFieldsAndRecordsOfEachKind) {
  const Json& stage1 = EntryAt(27);
  EXPECT_EQ(stage1["Flags"].Number(), 0x8050);
  EXPECT_EQ(stage1["Width"].Number(), 320);
  EXPECT_EQ(stage1["PaletteFile"].Text(), "load00.chr");
  EXPECT_EQ(stage1["PaletteOffset"].Number(), 0xA880);
  EXPECT_EQ(stage1["ImageOffset"].Number(), 0x14);
  EXPECT_EQ(stage1["ImageSize"].Number(), 0xA866);
  EXPECT_TRUE(stage1["Backdrop"].IsNull());
  EXPECT_EQ(stage1["Params"]["ImageSkip"].Number(), 0xA0C);
  EXPECT_EQ(stage1["Params"]["PaletteSize"].Number(), 0);
  EXPECT_EQ(stage1["decoder"].Text(), "plugin");
  EXPECT_EQ(stage1["path"].Array()[2].Text(), "ｱｰｹｰﾄﾞﾓｰﾄﾞ縦");

  const Json& yuki = EntryAt(3);
  EXPECT_EQ(yuki["Params"]["MapFile"].Text(), "prolog.bin");
  EXPECT_EQ(yuki["Params"]["MapOffset"].Number(), 0x7D404);
  EXPECT_EQ(yuki["Params"]["MapSize"].Number(), 0x8C0);
  // The count catches fields added to or dropped from the record, which the lookups by name above
  // would miss.
  EXPECT_EQ(yuki["Params"].Object().size(), 7u);

  // Backdrops are given by the backdrop's index, also across folders.
  EXPECT_EQ(EntryAt(67)["Backdrop"].Number(), 107);
  EXPECT_EQ(EntryAt(126)["Backdrop"].Number(), 161);
  // For an entry with a backdrop, `info` prints Pitch and Aux as its position, here "at (92, 30)".
  EXPECT_EQ(EntryAt(126)["Pitch"].Number(), 92);
  EXPECT_EQ(EntryAt(126)["Aux"].Number(), 30);

  const Json& strips = EntryAt(158);
  EXPECT_TRUE(strips["PaletteFile"].IsNull());
  EXPECT_EQ(strips["decoder"].Text(), "host");
  // Here Params is an array of records instead of one object. Ten records from X 288 down to 0 fit
  // strips 32 wide, since 9 * 32 = 288.
  const JsonArray& list = strips["Params"].Array();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0]["X"].Number(), 288);
  EXPECT_EQ(list[9]["X"].Number(), 0);
  EXPECT_EQ(list[9]["Width"].Number(), 32);
  EXPECT_EQ(list[9]["Height"].Number(), 224);

  EXPECT_TRUE(EntryAt(107)["Params"].IsNull());
  const Json& stand_in = EntryAt(28);
  EXPECT_FALSE(std::get<bool>(stand_in["measured"].Value));
  ASSERT_EQ(stand_in["stand_ins"].Array().size(), 2u);
  EXPECT_EQ(stand_in["stand_ins"].Array()[0].Text(), "PaletteOffset");
  EXPECT_EQ(stand_in["stand_ins"].Array()[1].Text(), "ImageSize");
}

TEST(ListCommand, TextTreeMarksStandIns) {
  const Outcome run = Command("list " + Module());
  ASSERT_EQ(run.Status, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(run.Output.rfind("ソラミツ/\n", 0), 0u);
  EXPECT_NE(run.Output.find("\n    ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/\n"), std::string::npos);
  EXPECT_NE(run.Output.find(" 27  320x224  direct            ReadDirectImage  stage1\n"), std::string::npos);
  EXPECT_NE(run.Output.find(" 28  320x224  direct            ReadDirectImage  stage2  *\n"), std::string::npos);
  // The parts have to add up: 137 + 26 = 163.
  EXPECT_NE(run.Output.find("15 folders, 163 entries (137 opened by the plug-in's readers, 26 decoded by the host)"),
            std::string::npos);
  EXPECT_NE(run.Output.find("* 116 entries carry stand-in positions"), std::string::npos);
}

TEST(InfoCommand, PrintsOneEntryByIndexOrPath) {
  const Outcome by_path = Command("info 'ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1' " + Module());
  const Outcome by_index = Command("info 27 " + Module());
  ASSERT_EQ(by_path.Status, 0);
  // Both ways of naming the entry must print the same text, so the lines below are checked on one
  // output only.
  EXPECT_EQ(by_path.Output, by_index.Output);
  // 0x8050 splits into 0x8000 (bit 15), 0x40 (PixelFormat 2, held from bit 5 up) and 0x10
  // (PluginDecoded), with the low bits giving ReaderSlot 0.
  for (const char* line : {"path           ソラミツ/ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1\n",
                           "Flags          0x8050: ReaderSlot 0, PluginDecoded, PixelFormat 2, bit 15\n",
                           "PaletteOffset  0xA880\n", "ImageSize      0xA866 (43110 bytes)\n",
                           "Params         TDirectParams, shared by 63 entries\n", "  ImageSkip    0xA0C\n",
                           "measured       yes\n"})
    EXPECT_NE(by_path.Output.find(line), std::string::npos) << line;

  const Outcome naming = Command("info 126 " + Module());
  EXPECT_NE(naming.Output.find("Backdrop       161 ソラミツ/その他/ﾈｰﾐﾝｸﾞ画面・横, at (92, 30)\n"), std::string::npos);
  const Outcome stand_in = Command("info 2 " + Module());
  EXPECT_NE(stand_in.Output.find("measured       no: stand-in ImageOffset ImageSize MapOffset (not yet measured)\n"),
            std::string::npos);
}

TEST(InfoCommand, PrintsEveryEntryOfARangeListOrFolderInTurn) {
  const Outcome range = Command("info 27-28 " + Module(), "2>&1");
  const Outcome list = Command("info 27,ｽﾃｰｼﾞ2,28 " + Module(), "2>&1");  // 'ｽﾃｰｼﾞ2' names nothing
  const Outcome one = Command("info 27 " + Module());
  const Outcome other = Command("info 28 " + Module());
  ASSERT_EQ(range.Status, 0) << range.Output;
  // Entries are separated by one blank line. As errors are captured too, equality also shows that
  // the range printed no extra note.
  EXPECT_EQ(range.Output, one.Output + "\n" + other.Output);
  // One name that cannot be resolved fails the command even though the others are good.
  EXPECT_EQ(list.Status, 2) << list.Output;

  // A folder's name also worn by an entry elsewhere: the folder, and a note naming the entry.
  const Outcome folder = Command("info ﾕｷ " + Module(), "2>&1 >/dev/null");
  EXPECT_EQ(folder.Status, 0);
  EXPECT_EQ(folder.Output, "mirotel info: 'ﾕｷ' is taken as ユキ (folder, 21 entries); オープニング/ユキ (entry 22) is "
                           "named by path or index\n");
  const std::string entries = Command("info ﾕｷ " + Module()).Output;
  // The folder holds entries 108 to 128, which makes the 21 in the note. Entry 22 has the same
  // caption but lies elsewhere, so it must not be printed.
  EXPECT_EQ(entries.find("entry          108 of 163\n"), 0u);
  EXPECT_NE(entries.find("\nentry          128 of 163\n"), std::string::npos);
  EXPECT_EQ(entries.find("\nentry          22 of 163\n"), std::string::npos);
}

TEST(InfoCommand, RefusesWhatItCannotResolve) {
  const struct {
    const char* Arguments;
    const char* Message;
  } cases[] = {
      {"info 0", "numbered 1 to 163"},
      {"info stage1", "'stage1' names ロード画面/ｱｰｹｰﾄﾞﾓｰﾄﾞ縦/stage1 (entry 27), "},
      {"info ｱﾚﾝｼﾞﾓｰﾄﾞ", "names ロード画面/ｱﾚﾝｼﾞﾓｰﾄﾞ (folder, 9 entries) or モモコボンバー/ｱﾚﾝｼﾞﾓｰﾄﾞ (folder"},
      {"info 3-", "no entry '3-'"},
      {"info", "mirotel info: name one ENTRY"},
      {"info 1 2", "mirotel info: name one ENTRY"},
      {"info 1 --bogus", "mirotel info: unknown option --bogus\nusage: mirotel info"},
      {"list extra", "mirotel list: unexpected argument extra\nusage: mirotel list"},
  };
  for (const auto& c : cases) {
    // Only the error stream is captured, so the message has to appear there and not in the normal
    // output.
    const Outcome run = Command(std::string(c.Arguments) + " " + Module(), "2>&1 >/dev/null");
    EXPECT_EQ(run.Status, 2) << c.Arguments;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << c.Arguments << ": " << run.Output;
  }
}

TEST(ListCommand, AnUnloadableModuleGivesOneLineNamingIt) {
  const Outcome missing = Command("list --module /nonexistent/mirotel.norv", "2>&1 >/dev/null");
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Output.rfind("mirotel list: cannot load module /nonexistent/mirotel.norv: ", 0), 0u) << missing.Output;
  // The first newline must also be the last character. Empty output would satisfy this as well,
  // since both sides would be npos, but the prefix check above rules that out.
  EXPECT_EQ(missing.Output.find('\n'), missing.Output.size() - 1) << "one line";
  // A file that is a library but no plug-in.
  const Outcome not_plugin = Command("info 1 --module '" MIROTEL_COMMAND "'", "2>&1 >/dev/null");
  EXPECT_EQ(not_plugin.Status, 2);
  EXPECT_NE(not_plugin.Output.find("cannot load module"), std::string::npos) << not_plugin.Output;
}

}  // namespace

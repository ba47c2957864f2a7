#include "host/positions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <tuple>
#include <set>

#include "source/game_source.h"
#include "output/out_folder.h"
#include "output/output_target.h"
#include "text/format.h"
#include "text/shown.h"
#include "text/text.h"
#include "text/utf8.h"

namespace mirotel::host {
namespace {

constexpr std::string_view kFormatName = "mirotel positions";
constexpr std::uint64_t kMaxPositionsBytes = 64u << 20;  // far beyond any real file
constexpr int kMaxDepth = 32;                           // nesting of arrays and objects

// ---- Writing ---------------------------------------------------------------------------------

void String(std::string& out, std::string_view text) { text::AppendJsonString(out, text); }

void Fields(std::string& out, const std::vector<PositionField>& fields) {
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ", ";
    String(out, fields[i].Name);
    out += ": " + std::to_string(fields[i].Value);
  }
  out += '}';
}

void Score(std::string& out, double score) {
  if (!std::isfinite(score)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, score);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // Keep it a JSON number that reads back as a number, not an integer look-alike only.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  out += text;
}

// ---- Reading: a small JSON reader that keeps where each value stood --------------------------

struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } Type = Kind::Null;
  int Line = 1, Column = 1;
  bool Boolean = false;
  std::string Text;  // the string, or a number's digits as written
  std::vector<Value> Items;
  std::vector<Member> Members;  // in the order written
};

struct Member {
  std::string first;  // the name
  Value second;
};

struct ParseError {
  std::string Message;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Value Document() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") Advance(3);  // a byte-order mark some editors write
    Space();
    Value value = Parse(0);
    Space();
    if (pos_ < text_.size()) Fail("unexpected text behind the end of the document");
    return value;
  }

  [[noreturn]] void Fail(const std::string& message) const { FailAt(line_, column_, message); }
  [[noreturn]] static void FailAt(int line, int column, const std::string& message) {
    throw ParseError{"line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message};
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void Advance(std::size_t n = 1) {
    for (std::size_t i = 0; i < n && pos_ < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column_;  // columns count characters, not the continuation bytes of UTF-8
      }
    }
  }
  void Space() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) Advance();
  }
  void Expect(char c, const char* what) {
    if (Peek() != c) Fail(std::string("expected ") + what + Found());
    Advance();
  }
  std::string Found() const {
    if (AtEnd()) return ", found the end of the file";
    const auto c = static_cast<unsigned char>(Peek());
    if (c >= 0x20 && c < 0x7F) return std::string(", found '") + static_cast<char>(c) + "'";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ", found byte 0x%02X", c);
    return buffer;
  }

  Value Parse(int depth) {
    if (depth > kMaxDepth) Fail("nested more than " + std::to_string(kMaxDepth) + " levels deep");
    Value value;
    value.Line = line_;
    value.Column = column_;
    const char c = Peek();
    if (c == '{') {
      value.Type = Value::Kind::Object;
      Advance();
      Space();
      if (Peek() == '}') {
        Advance();
        return value;
      }
      std::set<std::string, std::less<>> names;  // each name once, found in logarithmic time whatever the names
      for (;;) {
        Space();
        if (Peek() != '"') Fail("expected a member name in double quotes" + Found());
        const int line = line_, column = column_;
        std::string name = StringBody();
        if (!names.insert(name).second)
          FailAt(line, column, "the name \"" + text::Shown(name) + "\" stands twice in this object");
        Space();
        Expect(':', "':' behind the member name");
        Space();
        Value member = Parse(depth + 1);
        value.Members.push_back({std::move(name), std::move(member)});
        Space();
        if (Peek() == ',') {
          Advance();
          continue;
        }
        Expect('}', "',' or '}'");
        return value;
      }
    }
    if (c == '[') {
      value.Type = Value::Kind::Array;
      Advance();
      Space();
      if (Peek() == ']') {
        Advance();
        return value;
      }
      for (;;) {
        Space();
        value.Items.push_back(Parse(depth + 1));
        Space();
        if (Peek() == ',') {
          Advance();
          continue;
        }
        Expect(']', "',' or ']'");
        return value;
      }
    }
    if (c == '"') {
      value.Type = Value::Kind::String;
      value.Text = StringBody();
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value.Type = Value::Kind::Number;
      value.Text = NumberText();
      return value;
    }
    for (const auto& [word, kind, flag] : {std::tuple{"true", Value::Kind::Bool, true},
                                           std::tuple{"false", Value::Kind::Bool, false},
                                           std::tuple{"null", Value::Kind::Null, false}}) {
      const std::string_view w(word);
      if (text_.substr(pos_, w.size()) == w) {
        Advance(w.size());
        value.Type = kind;
        value.Boolean = flag;
        return value;
      }
    }
    Fail("expected a value (an object, array, string, number, true, false or null)" + Found());
  }

  std::string NumberText() {
    const std::size_t start = pos_;
    if (Peek() == '-') Advance();
    if (Peek() == '0') {
      Advance();
      if (Peek() >= '0' && Peek() <= '9') Fail("a number must not start with 0");
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') Advance();
    } else {
      Fail("expected digits" + Found());
    }
    if (Peek() == '.') {
      Advance();
      if (!(Peek() >= '0' && Peek() <= '9')) Fail("expected digits behind the decimal point" + Found());
      while (Peek() >= '0' && Peek() <= '9') Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (!(Peek() >= '0' && Peek() <= '9')) Fail("expected digits in the exponent" + Found());
      while (Peek() >= '0' && Peek() <= '9') Advance();
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  unsigned Hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        Fail("expected four hex digits behind \\u" + Found());
      }
      value = value * 16 + digit;
      Advance();
    }
    return value;
  }

  // One UTF-8 character of the raw text, checked: no overlong forms, surrogates or codes
  // past U+10FFFF.
  void Utf8Character(std::string& out) {
    const text::Utf8Char c = text::DecodeUtf8(text_.substr(pos_));
    if (c.Length == 0) Fail("the text is not valid UTF-8" + Found());
    out.append(text_.substr(pos_, c.Length));
    Advance(c.Length);
  }

  std::string StringBody() {
    Expect('"', "'\"'");
    std::string out;
    for (;;) {
      if (AtEnd()) Fail("a string is not closed before the end of the file");
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        Advance();
        return out;
      }
      if (c < 0x20) Fail("a control character inside a string (write it as an escape such as \\n)");
      if (c >= 0x80) {
        Utf8Character(out);
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        Advance();
        continue;
      }
      Advance();
      const char e = Peek();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          Advance();
          std::uint32_t code = Hex4();
          if (code >= 0xDC00 && code <= 0xDFFF) Fail("a \\u escape holds a lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (Peek() != '\\') Fail("a \\u escape holds a high surrogate without its low half");
            Advance();
            if (Peek() != 'u') Fail("a \\u escape holds a high surrogate without its low half");
            Advance();
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a \\u escape holds a high surrogate without its low half");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          if (code == 0) Fail("a string holds a NUL character");
          text::AppendUtf8(out, code);
          continue;
        }
        default:
          Fail(std::string("unknown escape in a string") + Found());
      }
      Advance();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1, column_ = 1;
};

// ---- Checking the document's shape -------------------------------------------------------

[[noreturn]] void FailAt(const Value& value, const std::string& message) {
  Reader::FailAt(value.Line, value.Column, message);
}

const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "true or false";
    case Value::Kind::Number: return "a number";
    case Value::Kind::String: return "a string";
    case Value::Kind::Array: return "an array";
    case Value::Kind::Object: return "an object";
  }
  return "?";
}

const Value& Require(const Value& value, Value::Kind kind, const std::string& what) {
  if (value.Type != kind) FailAt(value, what + " must be " + KindName(kind) + ", not " + KindName(value.Type));
  return value;
}

// The members of an object, each name allowed once and from `allowed` only.
class Members {
 public:
  Members(const Value& object, const std::string& what, std::initializer_list<std::string_view> allowed)
      : object_(Require(object, Value::Kind::Object, what)), what_(what) {
    for (const auto& [name, value] : object_.Members) {
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
        std::string list;
        for (std::string_view a : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(a) + "\"";
        FailAt(value, what + " has an unknown member \"" + text::Shown(name) + "\" (it takes " + list + ")");
      }
    }
  }
  const Value* Find(std::string_view name) const {
    for (const auto& [n, v] : object_.Members) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  const Value& Get(std::string_view name) const {
    if (const Value* v = Find(name)) return *v;
    FailAt(object_, what_ + " lacks \"" + std::string(name) + "\"");
  }

 private:
  const Value& object_;
  std::string what_;
};

// A plain decimal integer in [0, max].
std::uint64_t Integer(const Value& value, const std::string& what, std::uint64_t max) {
  Require(value, Value::Kind::Number, what);
  const std::string& t = value.Text;
  if (t.find_first_of(".eE") != std::string::npos) FailAt(value, what + " must be a whole number, not " + t);
  if (t[0] == '-') FailAt(value, what + " must not be negative (" + t + ")");
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size() || n > max)
    FailAt(value, what + " is " + t + ", more than " + std::to_string(max));
  return n;
}

std::string Text(const Value& value, const std::string& what) { return Require(value, Value::Kind::String, what).Text; }

std::vector<PositionField> FieldsOf(const Value& value, const std::string& what) {
  Require(value, Value::Kind::Object, what);
  std::vector<PositionField> fields;
  for (const auto& [name, number] : value.Members) {
    if (std::find(std::begin(kPositionFieldNames), std::end(kPositionFieldNames), name) ==
        std::end(kPositionFieldNames)) {
      FailAt(number, what + " names \"" + text::Shown(name) +
                         "\", which is no position field (PaletteOffset, ImageOffset, ImageSize, MapOffset, ImageSkip)");
    }
    fields.push_back({name, static_cast<std::uint32_t>(Integer(number, what + " \"" + name + "\"", 0xFFFFFFFFu))});
  }
  return fields;
}

bool IsHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

PositionsFile Interpret(const Value& document) {
  PositionsFile file;
  const Members top(document, "the document", {"format", "version", "game", "entries"});
  const Value& format = top.Get("format");
  if (Text(format, "\"format\"") != kFormatName)
    FailAt(format, "\"format\" is \"" + text::Shown(format.Text) + "\"; a positions file says \"" + std::string(kFormatName) + "\"");
  const Value& version = top.Get("version");
  if (Integer(version, "\"version\"", 0xFFFFFFFFu) != 1)
    FailAt(version, "version " + version.Text + " is not known here (this program reads version 1)");

  const Value& game = Require(top.Get("game"), Value::Kind::Object, "\"game\"");
  for (const auto& [name, id] : game.Members) {
    const std::string what = "game file \"" + text::Shown(name) + "\"";
    if (!IsBareFileName(name)) FailAt(id, what + " is not a bare file name");
    const Members members(id, what, {"size", "sha256"});
    GameFileId file_id;
    file_id.Name = name;
    file_id.Size = Integer(members.Get("size"), what + " \"size\"", std::numeric_limits<std::uint64_t>::max());
    const Value& digest = members.Get("sha256");
    file_id.Sha256 = Text(digest, what + " \"sha256\"");
    if (!IsHexDigest(file_id.Sha256)) FailAt(digest, what + " \"sha256\" must be 64 hex digits");
    std::transform(file_id.Sha256.begin(), file_id.Sha256.end(), file_id.Sha256.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    file.Game.push_back(std::move(file_id));
  }

  const Value& entries = Require(top.Get("entries"), Value::Kind::Array, "\"entries\"");
  std::set<int> indices;
  for (std::size_t k = 0; k < entries.Items.size(); ++k) {
    const Value& item = entries.Items[k];
    std::string what = "entries[" + std::to_string(k) + "]";
    const Members members(item, what, {"index", "path", "status", "method", "evidence", "fields", "candidates"});
    PositionRecord record;
    const Value& index = members.Get("index");
    record.Index = static_cast<int>(Integer(index, what + " \"index\"", 100000));
    if (record.Index == 0) FailAt(index, what + " \"index\" must be 1 or more");
    what += " (entry " + std::to_string(record.Index) + ")";
    if (!indices.insert(record.Index).second) FailAt(index, what + ": a second record for this entry");
    const Value& path = Require(members.Get("path"), Value::Kind::Array, what + " \"path\"");
    if (path.Items.empty()) FailAt(path, what + " \"path\" is empty");
    for (const Value& caption : path.Items) record.Path.push_back(Text(caption, what + " \"path\" item"));
    const Value& status = members.Get("status");
    const std::string status_text = Text(status, what + " \"status\"");
    if (status_text == "measured") {
      record.Status = PositionStatus::Measured;
    } else if (status_text == "unresolved") {
      record.Status = PositionStatus::Unresolved;
    } else {
      FailAt(status, what + " \"status\" is \"" + text::Shown(status_text) + "\"; it is \"measured\" or \"unresolved\"");
    }
    if (const Value* method = members.Find("method")) record.Method = Text(*method, what + " \"method\"");
    if (const Value* evidence = members.Find("evidence")) record.Evidence = Text(*evidence, what + " \"evidence\"");
    const Value& fields = members.Get("fields");
    record.Fields = FieldsOf(fields, what + " \"fields\"");
    if (record.Status == PositionStatus::Measured && record.Fields.empty())
      FailAt(fields, what + " is measured but its \"fields\" are empty");
    if (const Value* candidates = members.Find("candidates")) {
      Require(*candidates, Value::Kind::Array, what + " \"candidates\"");
      for (std::size_t c = 0; c < candidates->Items.size(); ++c) {
        const std::string cwhat = what + " candidate " + std::to_string(c + 1);
        const Members cm(candidates->Items[c], cwhat, {"fields", "score", "why"});
        PositionCandidate candidate;
        candidate.Fields = FieldsOf(cm.Get("fields"), cwhat + " \"fields\"");
        const Value& score = cm.Get("score");
        if (score.Type == Value::Kind::Null) {
          candidate.Score = std::numeric_limits<double>::quiet_NaN();
        } else {
          Require(score, Value::Kind::Number, cwhat + " \"score\"");
          const auto [end, ec] = std::from_chars(score.Text.data(), score.Text.data() + score.Text.size(),
                                                 candidate.Score);
          if (ec != std::errc() || !std::isfinite(candidate.Score))
            FailAt(score, cwhat + " \"score\" " + score.Text + " is out of range");
        }
        if (const Value* why = cm.Find("why")) candidate.Why = Text(*why, cwhat + " \"why\"");
        record.Candidates.push_back(std::move(candidate));
      }
    }
    file.Entries.push_back(std::move(record));
  }
  return file;
}

}  // namespace

std::string FormatPositions(const PositionsFile& file) {
  std::string out = "{\"format\": ";
  String(out, kFormatName);
  out += ", \"version\": 1,\n \"game\": {";
  for (std::size_t i = 0; i < file.Game.size(); ++i) {
    const GameFileId& id = file.Game[i];
    out += i ? ",\n  " : "\n  ";
    String(out, id.Name);
    out += ": {\"size\": " + std::to_string(id.Size) + ", \"sha256\": ";
    String(out, id.Sha256);
    out += '}';
  }
  out += file.Game.empty() ? "},\n" : "\n },\n";
  out += " \"entries\": [";
  for (std::size_t i = 0; i < file.Entries.size(); ++i) {
    const PositionRecord& r = file.Entries[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"index\": " + std::to_string(r.Index) + ", \"path\": [";
    for (std::size_t k = 0; k < r.Path.size(); ++k) {
      if (k) out += ", ";
      String(out, r.Path[k]);
    }
    out += "], \"status\": ";
    String(out, r.Status == PositionStatus::Measured ? "measured" : "unresolved");
    out += ",\n   \"method\": ";
    String(out, r.Method);
    out += ", \"evidence\": ";
    String(out, r.Evidence);
    out += ",\n   \"fields\": ";
    Fields(out, r.Fields);
    out += ",\n   \"candidates\": [";
    for (std::size_t k = 0; k < r.Candidates.size(); ++k) {
      const PositionCandidate& c = r.Candidates[k];
      out += k ? ",\n    " : "\n    ";
      out += "{\"fields\": ";
      Fields(out, c.Fields);
      out += ", \"score\": ";
      Score(out, c.Score);
      out += ", \"why\": ";
      String(out, c.Why);
      out += '}';
    }
    out += r.Candidates.empty() ? "]}" : "\n   ]}";
  }
  out += file.Entries.empty() ? "]\n}\n" : "\n ]\n}\n";
  return out;
}

bool ParsePositions(std::string_view text, PositionsFile& out, std::string& error) {
  out = PositionsFile{};
  try {
    Reader reader(text);
    const Value document = reader.Document();
    out = Interpret(document);
    return true;
  } catch (const ParseError& e) {
    error = e.Message;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  out = PositionsFile{};
  return false;
}

bool ReadPositionsFile(const std::filesystem::path& path, PositionsFile& out, std::string& error) {
  out = PositionsFile{};
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = text::ShownPath(path) + ": is a directory, not a positions file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = text::ShownPath(path) + ": cannot be opened";
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPositionsBytes) {
      error = text::ShownPath(path) + ": more than " + std::to_string(kMaxPositionsBytes >> 20) +
              " MiB, too long for a positions file";
      return false;
    }
  }
  if (in.bad()) {
    error = text::ShownPath(path) + ": cannot be read";
    return false;
  }
  if (!ParsePositions(text, out, error)) {
    error = text::ShownPath(path) + ": " + error;
    return false;
  }
  return true;
}

bool WritePositionsFile(const std::filesystem::path& path, const PositionsFile& file, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = text::PathText(path) + ": is a directory";
    return false;
  }
  const std::string text = FormatPositions(file);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  OutputError out_error;
  // A device, FIFO or other special file (also by way of a link) is written into and stays
  // what it is: a temporary renamed onto it would replace it.
  const std::filesystem::file_status target = std::filesystem::status(path, ec);
  if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target)) {
    const std::unique_ptr<OutputTarget> out = OutputTarget::Open(text::PathText(path), false, out_error);
    if (!out || !out->Write(bytes, out_error) || !out->Finish(out_error)) {
      error = out_error.Message;
      return false;
    }
    return true;
  }
  // Otherwise written whole by way of an exclusive temporary beside it; a link of its name is
  // replaced, never written through. The folder is opened by way of its "." so that a link
  // the user typed as the folder's name is followed, as any link on the way is.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::optional<OutputFolder> out = OutputFolder::Open(folder / ".", false, out_error);
  if (!out || !out->WriteWhole(text::PathText(path.filename()), bytes, out_error)) {
    error = out_error.Message;
    return false;
  }
  return true;
}

// ---- SHA-256 (FIPS 180-4) ------------------------------------------------------------------

namespace {
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const std::uint8_t* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 | std::uint32_t{p[4 * i + 2]} << 8 |
           p[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4], f = state_[5],
                g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
  state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  if (buffered_ > 0) {
    const std::size_t take = std::min(bytes.size(), buffer_.size() - buffered_);
    std::copy_n(bytes.data(), take, buffer_.data() + buffered_);
    buffered_ += take;
    i = take;
    if (buffered_ < buffer_.size()) return;
    Block(buffer_.data());
    buffered_ = 0;
  }
  for (; i + 64 <= bytes.size(); i += 64) Block(bytes.data() + i);
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), buffer_.begin());
  buffered_ = bytes.size() - i;
}

std::array<std::uint8_t, 32> Sha256::Final() {
  const std::uint64_t bits = length_ * 8;
  std::uint8_t tail[72] = {0x80};
  const std::size_t pad = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(std::span<const std::uint8_t>(tail, pad + 8));
  std::array<std::uint8_t, 32> digest{};
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
  }
  return digest;
}

std::string HexDigest(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return HexDigest(hash.Final());
}

std::optional<GameFileId> IdentifyGameFile(const GameSource& source, std::string_view name, std::string& cause) {
  const std::optional<std::uint64_t> size = source.FileSize(name, cause);
  if (!size) return std::nullopt;
  Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::uint64_t at = 0; at < *size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size - at));
    if (!source.Read(name, at, std::span<std::uint8_t>(buffer.data(), n), cause)) return std::nullopt;
    hash.Update(std::span<const std::uint8_t>(buffer.data(), n));
    at += n;
  }
  return GameFileId{std::string(name), *size, HexDigest(hash.Final())};
}

std::vector<std::string> GameMismatches(const PositionsFile& file, const GameSource& source) {
  std::vector<std::string> lines;
  for (const GameFileId& id : file.Game) {
    std::string cause;
    const std::optional<GameFileId> here = IsBareFileName(id.Name) ? IdentifyGameFile(source, id.Name, cause)
                                                                   : std::nullopt;
    if (!here) {
      lines.push_back(text::Shown(id.Name) + ": measured on a file that this game lacks (" + text::Shown(cause) + ")");
    } else if (here->Size != id.Size) {
      lines.push_back(text::Shown(id.Name) + ": measured on a file of " + std::to_string(id.Size) + " bytes; this game's is " +
                      std::to_string(here->Size));
    } else if (here->Sha256 != id.Sha256) {
      lines.push_back(text::Shown(id.Name) + ": measured on a file of other content (SHA-256 " + text::Shown(id.Sha256.substr(0, 12)) +
                      "..., this game's " + here->Sha256.substr(0, 12) + "...)");
    }
  }
  return lines;
}

}  // namespace mirotel::host

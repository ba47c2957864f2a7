// SPDX-License-Identifier: GPL-3.0-or-later
#include "positions/document.h"

#include <cstdio>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "text/shown.h"
#include "text/utf8.h"

namespace mirotel::positions::json {
namespace {

using Library = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kAValue = "a value (an object, array, string, number, true, false or null)";
constexpr std::string_view kAName = "a member name in double quotes";

// The library's words for what is wrong inside a token it could not read, and ours.
struct TokenFault {
  // A number only a value's place takes; a string, a name's too. Character: in a string, told
  // at the start of the UTF-8 character cut short. Escape: in a string, told behind the \u
  // escape read whole that breaks a surrogate pair, else at the byte read.
  enum Within { String, Character, Escape, Number };
  std::string_view Library;
  std::string_view Ours;
  Within In;
  bool SaysFound;  // followed by what stands at the place
};
constexpr TokenFault kTokenFaults[] = {
    {"invalid string: control character", "a control character inside a string (write it as an escape such as \\n)",
     TokenFault::String, false},
    {"invalid string: missing closing quote", "a string is not closed before the end of the file", TokenFault::String, false},
    {"invalid string: forbidden character after backslash", "unknown escape in a string", TokenFault::String, true},
    {"invalid string: '\\u' must be followed by 4 hex digits", "expected four hex digits behind \\u", TokenFault::String, true},
    {"invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
     "a \\u escape holds a high surrogate without its low half", TokenFault::Escape, false},
    {"invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", "a \\u escape holds a lone low surrogate",
     TokenFault::Escape, false},
    {"invalid string: ill-formed UTF-8 byte", "the text is not valid UTF-8", TokenFault::Character, true},
    {"invalid number; expected digit after '-'", "expected digits", TokenFault::Number, true},
    {"invalid number; expected digit after '.'", "expected digits behind the decimal point", TokenFault::Number, true},
    {"invalid number; expected '+', '-', or digit after exponent", "expected digits in the exponent", TokenFault::Number, true},
    {"invalid number; expected digit after exponent sign", "expected digits in the exponent", TokenFault::Number, true},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Builds the tree from the library's events. The library hands out no offsets: the builder
// keeps its own place in the text, the end of the last token an event stood for. Between two
// events the text holds only spaces and at most one ':' or ','; each event's token starts
// behind them, and its end is found from its first bytes (the library has already read it
// and found it whole).
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) end_ = kByteOrderMark.size();
  }

  Value Take() { return std::move(root_); }
  const Failure& Refusal() const { return refusal_; }
  bool Refused() const { return refused_; }

  // ---- The library's events.
  bool null() { return Scalar(Value::Kind::Null, 4); }
  bool boolean(bool value) {
    if (!Scalar(Value::Kind::Bool, value ? 4 : 5)) return false;
    last_value_->Boolean = value;
    return true;
  }
  bool number_integer(Library::number_integer_t) { return Number(); }
  bool number_unsigned(Library::number_unsigned_t) { return Number(); }
  bool number_float(Library::number_float_t, const Library::string_t&) { return Number(); }
  bool string(Library::string_t& text) {
    const std::size_t start = TokenStart();
    if (!Place(Value::Kind::String, start) || !NoNul(text, start)) return false;
    last_value_->Text = std::move(text);
    Ended(StringEnd(start), Last::Value);
    return true;
  }
  bool binary(Library::binary_t&) { return false; }  // JSON text holds none
  bool start_object(std::size_t) { return Open(Value::Kind::Object); }
  bool start_array(std::size_t) { return Open(Value::Kind::Array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Library::string_t& name) {
    const std::size_t start = TokenStart();
    if (!NoNul(name, start)) return false;
    if (!names_.back().insert(name).second)
      return Refuse(start, "the name \"" + text::Shown(name) + "\" stands twice in this object");
    open_.back()->Members.push_back({std::move(name), Value{}});
    Ended(StringEnd(start), Last::Key);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const Library::exception& e) {
    refusal_ = Diagnose(position, e);
    refused_ = true;
    return false;
  }

 private:
  enum class Last { Nothing, Open, Key, Value };

  std::size_t SkipSpace(std::size_t at) const {
    while (at < text_.size() && IsSpace(text_[at])) ++at;
    return at;
  }
  std::size_t TokenStart() const {
    std::size_t at = SkipSpace(end_);
    if (at < text_.size() && (text_[at] == ':' || text_[at] == ',')) at = SkipSpace(at + 1);
    return at;
  }
  std::size_t StringEnd(std::size_t quote) const {
    for (std::size_t at = quote + 1; at < text_.size(); ++at) {
      if (text_[at] == '"') return at + 1;
      if (text_[at] == '\\') ++at;
    }
    return text_.size();
  }
  // The end of the number at `at`, as JSON writes one: a leading 0 stands alone.
  std::size_t NumberEnd(std::size_t at) const {
    const auto digits = [this](std::size_t i) {
      while (i < text_.size() && IsDigit(text_[i])) ++i;
      return i;
    };
    const auto next_is = [this](std::size_t i, std::string_view set) {
      return i < text_.size() && set.find(text_[i]) != std::string_view::npos;
    };
    if (next_is(at, "-")) ++at;
    at = next_is(at, "0") ? at + 1 : digits(at);
    if (next_is(at, ".")) at = digits(at + 1);
    if (next_is(at, "eE")) {
      ++at;
      if (next_is(at, "+-")) ++at;
      at = digits(at);
    }
    return at;
  }
  void Ended(std::size_t end, Last last) {
    end_ = end;
    last_ = last;
  }

  bool Refuse(std::size_t offset, std::string message) {
    refusal_ = {offset, std::move(message)};
    refused_ = true;
    return false;
  }
  bool NoNul(const std::string& text, std::size_t start) {
    return text.find('\0') == std::string::npos || Refuse(BehindNul(start), "a string holds a NUL character");
  }

  // The new value in its place: the document, the next item of the open array, or the value
  // of the member just named.
  bool Place(Value::Kind kind, std::size_t start) {
    if (open_.size() > static_cast<std::size_t>(kMaxDepth))
      return Refuse(start, "nested more than " + std::to_string(kMaxDepth) + " levels deep");
    Value* value = &root_;
    if (!open_.empty()) {
      Value& parent = *open_.back();
      value = parent.Type == Value::Kind::Array ? &parent.Items.emplace_back() : &parent.Members.back().Item;
    }
    value->Type = kind;
    value->Offset = start;
    last_value_ = value;
    last_number_ = {};
    return true;
  }
  bool Scalar(Value::Kind kind, std::size_t length) {
    const std::size_t start = TokenStart();
    if (!Place(kind, start)) return false;
    Ended(start + length, Last::Value);
    return true;
  }
  bool Number() {
    const std::size_t start = TokenStart();
    if (!Place(Value::Kind::Number, start)) return false;
    const std::size_t end = NumberEnd(start);
    last_value_->Text = std::string(text_.substr(start, end - start));
    last_number_ = text_.substr(start, end - start);
    Ended(end, Last::Value);
    return true;
  }
  bool Open(Value::Kind kind) {
    const std::size_t start = TokenStart();
    if (!Place(kind, start)) return false;
    open_.push_back(last_value_);
    if (kind == Value::Kind::Object) names_.emplace_back();
    Ended(start + 1, Last::Open);
    return true;
  }
  bool Close() {
    const std::size_t start = TokenStart();
    if (open_.back()->Type == Value::Kind::Object) names_.pop_back();
    open_.pop_back();
    last_number_ = {};
    Ended(start + 1, Last::Value);
    return true;
  }

  // Where the UTF-8 character that the byte at `stop` cuts short starts: the byte itself,
  // or the first byte of the character it was to go on.
  std::size_t CharacterStart(std::size_t stop) const {
    std::size_t lead = stop;
    while (lead > 0 && stop - lead < 3 && (static_cast<unsigned char>(text_[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0 && static_cast<unsigned char>(text_[lead - 1]) >= 0xC0) --lead;
    return lead < stop && text::DecodeUtf8(text_.substr(lead)).Length == 0 ? lead : stop;
  }

  // Whether the byte at `at` is the last of a \u escape.
  bool EndsEscape(std::size_t at) const {
    if (at < 5 || at >= text_.size() || text_[at - 5] != '\\' || text_[at - 4] != 'u') return false;
    return text_.substr(at - 3, 4).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }

  // Behind the \u escape of NUL in the string token at `quote` (the token as it stands).
  std::size_t BehindNul(std::size_t quote) const {
    for (std::size_t at = quote + 1; at + 5 < text_.size() && text_[at] != '"'; ++at) {
      if (text_[at] != '\\') continue;
      if (text_[at + 1] == 'u' && text_.substr(at + 2, 4) == "0000") return at + 6;
      ++at;
    }
    return quote;
  }

  std::string Found(std::size_t at) const {
    if (at >= text_.size()) return ", found the end of the file";
    const auto c = static_cast<unsigned char>(text_[at]);
    if (c >= 0x20 && c < 0x7F) return std::string(", found '") + static_cast<char>(c) + "'";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ", found byte 0x%02X", c);
    return buffer;
  }

  // What the library refused, in this program's words: the place of the token it could not
  // take, found from the last event, and what the grammar wanted there; or, where the token
  // itself could not be read, what was wrong inside it at the byte the library stopped on.
  Failure Diagnose(std::size_t position, const Library::exception& e) const {
    if (last_number_ == "0" || last_number_ == "-0") {
      if (end_ < text_.size() && IsDigit(text_[end_])) return {end_, "a number must not start with 0"};
    }
    std::size_t at = SkipSpace(end_);
    std::string wanted;
    bool takes_string = false, takes_number = false;  // at this place
    const Value* open = open_.empty() ? nullptr : open_.back();
    const bool object = open != nullptr && open->Type == Value::Kind::Object;
    const char close = object ? '}' : ']';
    if (open == nullptr && last_ != Last::Nothing) return {at, "unexpected text behind the end of the document"};
    if (open == nullptr || (last_ == Last::Open && !object)) {
      wanted = kAValue;
    } else if (last_ == Last::Open) {
      wanted = kAName;
    } else if (last_ == Last::Key) {
      if (at < text_.size() && text_[at] == ':') {
        at = SkipSpace(at + 1);
        wanted = kAValue;
      } else {
        wanted = "':' behind the member name";
      }
    } else if (at < text_.size() && text_[at] == ',') {
      at = SkipSpace(at + 1);
      wanted = object ? kAName : kAValue;
    } else {
      wanted = std::string("',' or '") + close + "'";
    }
    takes_number = wanted == kAValue;
    takes_string = takes_number || wanted == kAName;
    if (e.id == 406) {  // a number too large for a double
      const std::size_t end = NumberEnd(at);
      return {at, "the number " + std::string(text_.substr(at, end - at)) + " is out of range"};
    }
    const std::string_view said = e.what();
    for (const TokenFault& fault : kTokenFaults) {
      if (said.find(fault.Library) == std::string_view::npos) continue;
      if (!(fault.In == TokenFault::Number ? takes_number : takes_string)) break;  // no such token belongs here
      // The library counts the byte it stopped on as read (and the end of the text as one).
      std::size_t stop = std::min(position == 0 ? 0 : position - 1, text_.size());
      if (fault.In == TokenFault::Character) stop = CharacterStart(stop);
      if (fault.In == TokenFault::Escape && EndsEscape(stop)) ++stop;
      return {stop, std::string(fault.Ours) + (fault.SaysFound ? Found(stop) : "")};
    }
    return {at, "expected " + wanted + Found(at)};
  }

  std::string_view text_;
  std::size_t end_ = 0;
  Last last_ = Last::Nothing;
  std::string_view last_number_;  // the characters of the number the last event stood for
  Value root_;
  Value* last_value_ = nullptr;
  std::vector<Value*> open_;  // the arrays and objects not yet closed, outermost first
  std::vector<std::set<std::string, std::less<>>> names_;  // of each open object: found in logarithmic time
  Failure refusal_;
  bool refused_ = false;
};

}  // namespace

Value Parse(std::string_view text) {
  Builder builder(text);
  const bool read = Library::sax_parse(text.begin(), text.end(), &builder, Library::input_format_t::json, true, false);
  if (!read) {
    if (builder.Refused()) throw builder.Refusal();
    throw Failure{0, "the text cannot be read as JSON"};
  }
  return builder.Take();
}

std::string Where(std::string_view text, std::size_t offset) {
  int line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace mirotel::positions::json

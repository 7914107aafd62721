/*
 * Reads one streamed chat chunk in two ways that must agree. read_chat_chunk drives the general
 * JSON reader and accounts for every member that matters, with later duplicates overriding earlier
 * ones. PlainChunkScanner walks the bytes once and handles plain text chunks; when it meets
 * something it does not cover, it returns nothing, and the general path has to decide. A change to
 * what counts in one must therefore be made in the other, or be made to give up there.
 */
#include "libs/agent/providers/chat_chunk.h"

#include "platform/json/reader.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::agent {

namespace {

// Members of the wrong type stay at their defaults, so an index that is negative or fractional
// reads as 0. An element that is no object still yields a piece, which keeps one piece per array
// element.
ChatToolPiece tool_piece(const nlohmann::json& element) {
  ChatToolPiece piece;
  if (!element.is_object()) return piece;
  if (const auto it = element.find("index"); it != element.end() && it->is_number_unsigned()) {
    piece.index = it->get<std::uint64_t>();
  }
  if (const auto it = element.find("id"); it != element.end() && it->is_string()) piece.id = it->get<std::string>();
  if (const auto it = element.find("function"); it != element.end() && it->is_object()) {
    if (const auto n = it->find("name"); n != it->end() && n->is_string()) piece.name = n->get<std::string>();
    if (const auto a = it->find("arguments"); a != it->end() && a->is_string()) piece.arguments = a->get<std::string>();
  }
  return piece;
}

// Expects the reader at an object and returns once its end is read. Values are taken in order, so
// {"content":"a","content":null} ends with no content.
Result<void, json::Error> read_delta(json::Reader& r, ChatChunk& chunk) {
  r.enter_object();
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(key.error());
    if (!*key) return {};
    if (**key == "content") {
      auto kind = r.peek();
      if (!kind) return fail(kind.error());
      if (*kind == json::Kind::string) {
        chunk.content = r.read_string();
        continue;
      }
      chunk.content.reset();
    } else if (**key == "tool_calls") {
      auto kind = r.peek();
      if (!kind) return fail(kind.error());
      // Cleared before the kind is tested: a repeated array replaces the pieces instead of adding
      // to them, and a value that is no array leaves none.
      chunk.pieces.clear();
      if (*kind == json::Kind::array) {
        auto calls = r.read_value();
        if (!calls) return fail(calls.error());
        for (const auto& element : *calls) chunk.pieces.push_back(tool_piece(element));
        continue;
      }
    }
    // Steps over a value that no branch consumed. Branches that read theirs continue past this, or
    // the following member would be lost.
    if (auto s = r.skip(); !s) return s;
  }
}

// Only the first choice counts.
Result<void, json::Error> read_choices(json::Reader& r, ChatChunk& chunk) {
  // Starting afresh makes a repeated "choices" member replace all that the earlier one set.
  chunk.content.reset();
  chunk.pieces.clear();
  chunk.finished = false;
  r.enter_array();
  bool first = true;
  for (;;) {
    auto more = r.next_element();
    if (!more) return fail(more.error());
    if (!*more) return {};
    auto kind = r.peek();
    if (!kind) return fail(kind.error());
    // The first position counts, not the first object: in [null, {"delta":{"content":"a"}}] the
    // second element is skipped and no content results.
    if (!first || *kind != json::Kind::object) {
      first = false;
      if (auto s = r.skip(); !s) return s;
      continue;
    }
    first = false;
    r.enter_object();
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      auto vk = r.peek();
      if (!vk) return fail(vk.error());
      // Peeking consumes nothing, so the value is still skipped below. A null reason, as sent
      // while the answer goes on, reads as not finished.
      if (**key == "finish_reason") chunk.finished = *vk == json::Kind::string;
      if (**key == "delta") {
        // A repeated delta discards the earlier one, even when the new value is no object.
        chunk.content.reset();
        chunk.pieces.clear();
        if (*vk == json::Kind::object) {
          if (auto d = read_delta(r, chunk); !d) return d;
          continue;
        }
      }
      if (auto s = r.skip(); !s) return s;
    }
  }
}

}  // namespace

// Valid JSON that is no object is no error: the chunk comes back with is_object false. Text after
// the value is refused by finish.
Result<ChatChunk, json::Error> read_chat_chunk(std::string_view data) {
  ChatChunk chunk;
  json::Reader r = json::Reader::from_text(data);
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != json::Kind::object) {
    if (auto s = r.skip(); !s) return fail(s.error());
  } else {
    chunk.is_object = true;
    r.enter_object();
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (**key == "error" || **key == "usage") {
        auto value = r.read_value();
        if (!value) return fail(value.error());
        (**key == "error" ? chunk.error : chunk.usage) = std::move(*value);
        continue;
      }
      if (**key == "choices") {
        auto vk = r.peek();
        if (!vk) return fail(vk.error());
        if (*vk == json::Kind::array) {
          if (auto c = read_choices(r, chunk); !c) return fail(c.error());
          continue;
        }
        // A "choices" that is no array still overrides an earlier one.
        chunk.content.reset();
        chunk.pieces.clear();
        chunk.finished = false;
      }
      if (auto s = r.skip(); !s) return fail(s.error());
    }
  }
  if (auto end = r.finish(); !end) return fail(end.error());
  return chunk;
}

namespace {

// One pass over a chunk's text: the JSON grammar checked as the strict reader checks it, the
// members that count read, everything else stepped over. Any doubt gives up (false), and the
// strict reader reads the chunk instead.
class PlainChunkScanner {
 public:
  explicit PlainChunkScanner(std::string_view text) : s_(text) {}

  // A false from any callback unwinds the entire scan, and the half-filled chunk is thrown away.
  std::optional<ChatChunk> chunk() {
    space();
    if (!at('{')) return std::nullopt;
    ChatChunk chunk;
    chunk.is_object = true;
    bool choices = false;
    const bool read = members([&](std::string_view key) {
      if (key == "error" || key == "usage") return false;
      if (key != "choices") return value();
      if (choices) return false;  // a repeated member that counts: the strict reader reads it again
      choices = true;
      chunk.content.reset();
      if (!at('[')) return value();
      // Inside the class this names the member function, which hides the free function of the same
      // name.
      return read_choices(chunk);
    });
    if (!read) return std::nullopt;
    space();
    if (i_ != s_.size()) return std::nullopt;
    return chunk;
  }

 private:
  static constexpr int depth_limit = 64;  // below the strict reader's

  // False at the end of the text too, so callers need no bounds check of their own.
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // At '{': each member's key to `member`, which reads the value (space before it skipped).
  template <class F>
  bool members(F&& member) {
    // Bounds the recursion through value: 64 open levels pass and the 65th gives up. Failing paths
    // leave the count raised, which does no harm because the scan is then abandoned.
    if (++depth_ > depth_limit) return false;
    ++i_;
    space();
    if (at('}')) {
      ++i_;
      --depth_;
      return true;
    }
    // Reused for each member of this object; the view given to the callback is valid until the
    // next key is read.
    std::string key;
    for (;;) {
      space();
      if (!at('"') || !string(&key)) return false;
      space();
      if (!at(':')) return false;
      ++i_;
      space();
      if (!member(std::string_view(key))) return false;
      space();
      // Going round again demands a quote, so a comma before the closing brace fails.
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at('}')) return false;
      ++i_;
      --depth_;
      return true;
    }
  }

  // At '[': each element (space before it skipped) to `element` with its index.
  template <class F>
  bool elements(F&& element) {
    if (++depth_ > depth_limit) return false;
    ++i_;
    space();
    if (at(']')) {
      ++i_;
      --depth_;
      return true;
    }
    for (std::size_t n = 0;; ++n) {
      space();
      if (!element(n)) return false;
      space();
      // After a comma another element must follow: in [1,] the bracket reaches number, which
      // rejects it.
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at(']')) return false;
      ++i_;
      --depth_;
      return true;
    }
  }

  bool read_choices(ChatChunk& chunk) {
    return elements([&](std::size_t n) {
      if (n != 0 || !at('{')) return value();
      bool delta = false;
      return members([&](std::string_view key) {
        if (key == "finish_reason") {
          // Must be noted before value moves past the quote. A repeat simply overwrites it, as in
          // the general reader, so it needs no guard.
          chunk.finished = at('"');
          return value();
        }
        if (key != "delta") return value();
        // The general reader would drop the first delta's content here, so the repeat is left to
        // it.
        if (delta) return false;
        delta = true;
        chunk.content.reset();
        if (!at('{')) return value();
        bool content = false;
        return members([&](std::string_view field) {
          // Gives up on the name alone, even when the value is null.
          if (field == "tool_calls") return false;
          if (field != "content") return value();
          if (content) return false;
          content = true;
          if (!at('"')) {
            chunk.content.reset();
            return value();
          }
          std::string text;
          if (!string(&text)) return false;
          chunk.content = std::move(text);
          return true;
        });
      });
    });
  }

  // Any value, stepped over.
  bool value() {
    // Dispatches on the first byte. Whatever starts no other kind goes to number, which fails
    // unless it finds a minus or a digit.
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return members([&](std::string_view) { return value(); });
      case '[': return elements([&](std::size_t) { return value(); });
      case '"': return string(nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  // Does not look at what follows: in "truex" the x is caught by the caller, which expects a comma
  // or a closing bracket.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    if (at('-')) ++i_;
    // A leading zero stands alone, so 012 stops after the 0 and the caller rejects the 1. The
    // other branch advances over the digits as part of its condition.
    if (at('0')) {
      ++i_;
    } else if (i_ >= s_.size() || s_[i_] < '1' || s_[i_] > '9' || !digits()) {
      return false;
    }
    if (at('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  // At '"': the string's text into `out` (when given). Control characters and ill-formed
  // UTF-8 fail as they do in the strict reader; a \u escape gives up.
  bool string(std::string* out) {
    ++i_;
    if (out) out->clear();
    // Plain bytes are copied in runs, not singly. For a\nb the run "a" is copied, the newline
    // added, and a new run starts at b.
    std::size_t run = i_;  // start of the bytes not yet copied
    bool high = false;
    const auto flush = [&](std::size_t end) {
      if (out) out->append(s_.data() + run, end - run);
    };
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        // Checked per run, and just when it holds a byte above ASCII. An escape cannot hide a
        // broken sequence, since a character split by a backslash leaves an ill-formed run before
        // it.
        if (high && !unicode::is_valid_utf8(s_.substr(run, i_ - run))) return false;
        flush(i_);
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        high = true;
        ++i_;
        continue;
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (high && !unicode::is_valid_utf8(s_.substr(run, i_ - run))) return false;
      high = false;
      flush(i_);
      if (++i_ >= s_.size()) return false;
      char decoded;
      switch (s_[i_]) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        default: return false;
      }
      if (out) *out += decoded;
      run = ++i_;
    }
    return false;
  }

  // Borrowed from the caller for the length of the scan; the chunk holds copies and may outlive
  // it.
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

std::optional<ChatChunk> read_plain_chat_chunk(std::string_view data) { return PlainChunkScanner(data).chunk(); }

}  // namespace nimbrel::agent

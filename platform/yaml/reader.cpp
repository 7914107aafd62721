#include "platform/yaml/reader.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/unicode/utf8.h"
#include "platform/yaml/scalar.h"

namespace nimbrel::yaml {

namespace {


Position position_of(const YAML::Mark& mark) {
  if (mark.is_null() || mark.line < 0 || mark.column < 0) return {};
  return {static_cast<std::size_t>(mark.line) + 1, static_cast<std::size_t>(mark.column) + 1};
}

// "?" and "!" are no tags of their own; the core collection tags say nothing
// that the node's kind does not.
std::string collection_tag(const std::string& tag, std::string_view kind) {
  if (tag == "?" || tag == "!") return {};
  if (tag.starts_with(core_tag_prefix) &&
      std::string_view(tag).substr(core_tag_prefix.size()) == kind) {
    return {};
  }
  return tag;
}

std::string key_label(const Value& key) {
  if (const std::string* s = key.as_string()) {
    std::string label = "\"";
    for (char c : *s) {
      if (c == '"' || c == '\\') label += '\\';
      label += c;
    }
    return label + "\"";
  }
  if (auto text = scalar_text(key)) return *text;
  return key.is_sequence() ? "of a sequence" : "of a mapping";
}

// yaml-cpp writes the escapes "\N" and "\_" as the single bytes 0x85 and 0xA0.
// The text was checked to be UTF-8, so any byte left invalid came from them.
std::string repair_escapes(const std::string& text) {
  if (unicode::is_valid_utf8(text)) return text;
  std::string repaired;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = unicode::decode_utf8_char(text, i);
    if (decoded.valid) {
      repaired.append(text, i, decoded.length);
      i += decoded.length;
    } else {
      unicode::append_utf8(repaired, static_cast<unsigned char>(text[i++]));
    }
  }
  return repaired;
}

// Where the first byte that is not UTF-8 stands, columns counted in code points.
std::optional<Position> invalid_utf8_position(std::string_view text) {
  Position at{1, 1};
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const auto decoded = unicode::decode_utf8_char(text, i);
    if (!decoded.valid) return at;
    i += decoded.length;
    if (text[start] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return std::nullopt;
}

// Thrown from inside the event handler to stop the parser at our own error;
// caught in parse_stream.
struct Stop {};

class Builder final : public YAML::EventHandler {
 public:
  // The parser library can be sent round in circles by a few bytes of broken text, reporting
  // empty nodes without end; no text of this size holds more events than this.
  explicit Builder(std::size_t text_size) : event_limit_(8 * text_size + 64) {}

  std::vector<Value> documents;
  std::optional<YamlError> error;

  void OnDocumentStart(const YAML::Mark& mark) override {
    count_event(mark);
    stack_.clear();
    anchors_.clear();
    root_.reset();
  }

  void OnDocumentEnd() override { documents.push_back(root_ ? std::move(*root_) : Value()); }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    count_event(mark);
    Value value;
    value.set_position(position_of(mark));
    add(std::move(value), anchor, 1, mark);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    count_event(mark);
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      stop(YamlErrorKind::invalid, "alias refers to a node that contains it", position_of(mark));
    }
    const std::size_t nodes = it->second.nodes;
    spend(nodes, mark);  // before the copy is made
    Value value = it->second.value;
    value.set_position(position_of(mark));
    add(std::move(value), 0, nodes, mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    count_event(mark);
    auto value = resolve_tagged_scalar(tag, repair_escapes(text));
    if (!value) stop(YamlErrorKind::invalid, std::move(value.error()), position_of(mark));
    value->set_position(position_of(mark));
    add(std::move(*value), anchor, 1, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Value(Sequence{}), collection_tag(tag, "seq"), mark, anchor);
  }

  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Value(Mapping{}), collection_tag(tag, "map"), mark, anchor);
  }

  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Value node;
    YAML::anchor_t anchor = 0;
    YAML::Mark mark;
    std::size_t nodes = 1;                       // this node and everything in it so far
    std::optional<Value> key;                    // a mapping's key waiting for its value
    std::unordered_set<std::string> plain_keys;  // untagged string keys seen so far
  };

  [[noreturn]] void stop(YamlErrorKind kind, std::string message, Position position) {
    error = YamlError{kind, std::move(message), position};
    throw Stop{};
  }

  void count_event(const YAML::Mark& mark) {
    if (++events_ > event_limit_) stop(YamlErrorKind::syntax, "the text does not come to an end", position_of(mark));
  }

  void open(Value node, std::string tag, const YAML::Mark& mark, YAML::anchor_t anchor) {
    count_event(mark);
    node.set_tag(std::move(tag));
    node.set_position(position_of(mark));
    stack_.push_back(Frame{std::move(node), anchor, mark, 1, std::nullopt, {}});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    add(std::move(frame.node), frame.anchor, frame.nodes, frame.mark);
  }

  // Copies made for anchors and aliases count against the budget: without it a
  // few nested aliases double the document at every level.
  void spend(std::size_t nodes, const YAML::Mark& mark) {
    copied_ += nodes;
    if (copied_ > alias_node_budget) {
      stop(YamlErrorKind::alias_budget,
           "aliases expand to more than " + std::to_string(alias_node_budget) + " nodes",
           position_of(mark));
    }
  }

  // `nodes` counts the value and everything in it.
  void add(Value value, YAML::anchor_t anchor, std::size_t nodes, const YAML::Mark& mark) {
    if (anchor != 0) {
      spend(nodes, mark);
      anchors_.insert_or_assign(anchor, Anchored{value, nodes});
    }
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    top.nodes += nodes;
    if (Sequence* seq = top.node.as_sequence()) {
      seq->push_back(std::move(value));
      return;
    }
    Mapping& map = *top.node.as_mapping();
    if (!top.key) {
      check_new_key(top, map, value);
      top.key = std::move(value);
      return;
    }
    map.append(std::move(*top.key), std::move(value));
    top.key.reset();
  }

  void check_new_key(Frame& frame, const Mapping& map, const Value& key) {
    const std::string* s = key.as_string();
    const bool duplicate = (s != nullptr && key.tag().empty()) ? !frame.plain_keys.insert(*s).second
                                                               : map.find(key) != nullptr;
    if (duplicate) {
      stop(YamlErrorKind::duplicate_key, "duplicate entry with key " + key_label(key),
           key.position());
    }
  }

  struct Anchored {
    Value value;
    std::size_t nodes = 0;
  };

  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  std::size_t copied_ = 0;  // over the whole stream, not per document
  std::size_t events_ = 0;
  std::size_t event_limit_;
  std::optional<Value> root_;
};

}  // namespace

Result<std::vector<Value>, YamlError> parse_stream(std::string_view text) {
  if (auto at = invalid_utf8_position(text)) {
    return fail(YamlError{YamlErrorKind::syntax, "invalid UTF-8", *at});
  }
  Builder builder(text.size());
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const Stop&) {
    return fail(std::move(*builder.error));
  } catch (const YAML::DeepRecursion& e) {
    return fail(YamlError{YamlErrorKind::syntax, "nesting is too deep", position_of(e.mark)});
  } catch (const YAML::Exception& e) {
    return fail(YamlError{YamlErrorKind::syntax, e.msg, position_of(e.mark)});
  } catch (const std::exception& e) {
    return fail(YamlError{YamlErrorKind::syntax, e.what(), {}});
  } catch (...) {
    return fail(YamlError{YamlErrorKind::syntax, "the YAML reader failed", {}});
  }
  return std::move(builder.documents);
}

Result<Value, YamlError> parse_document(std::string_view text) {
  auto documents = parse_stream(text);
  if (!documents) return fail(std::move(documents.error()));
  if (documents->empty()) {
    return fail(YamlError{YamlErrorKind::no_document, std::string(no_document_message), {}});
  }
  if (documents->size() > 1) {
    return fail(
        YamlError{YamlErrorKind::several_documents, std::string(several_documents_message), {}});
  }
  return std::move(documents->front());
}

}  // namespace nimbrel::yaml

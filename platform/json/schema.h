#pragma once
// JSON Schema of a record, written from its field list (record.h): each field a property
// whose type comes from the field's decoder, its description and offered bounds or choices
// from the field's notes, and the required keys in declared order. Nested records, lists,
// maps, optional values and enumerations are written in place. A decoder this file does not
// know describes itself with `nlohmann::json json_schema() const` (or `json_schema(form)`,
// where it holds a record); otherwise it accepts any value ({}).
//
//   json::schema_of<Move>()  ->  {"properties": {...}, "required": ["from", "to"], "type": "object"}
//
// The schema is an nlohmann::json, so its keys are in ascending order when it is dumped.
//
// Three forms (SchemaForm): `plain`, what reading takes, as a model's tools are offered it;
// `reading`, the same with each record's name as its "title" and "additionalProperties": {}
// on a record that keeps unknown keys; `writing`, what json::to_value gives, named the same
// way: "required" lists the keys always written, and a value written as null when absent is
// {"anyOf": [its schema, {"type": "null"}]}. The command reference types arguments and
// answers from the last two.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/json/decoders.h"
#include "platform/json/record.h"
#include "platform/json/variant.h"

namespace nimbrel::json {

namespace detail {
// Whether D is Of<...>, for the decoder templates of decoders.h.
template <class D, template <class...> class Of>
struct is_instance : std::false_type {};
template <template <class...> class Of, class... A>
struct is_instance<Of<A...>, Of> : std::true_type {};
template <class D>
struct record_of {
  using type = void;
};
template <class T>
struct record_of<RecordDecoder<T>> {
  using type = T;
};
template <class D>
struct enum_of {
  using type = void;
};
template <class E>
struct enum_of<EnumDecoder<E>> {
  using type = E;
};

template <Presence P, class T, class M, class D, Omit O>
constexpr Omit omit_of(const Field<P, T, M, D, O>&) {
  return O;
}
template <class T, class Extra, class... F>
constexpr bool keeps_unknown(const RecordSpec<T, Extra, F...>&) {
  return !std::is_same_v<Extra, NoExtra>;
}
constexpr bool keeps_unknown(const auto&) { return false; }

// Beyond this depth a record that holds itself is written as a bare object.
inline constexpr int max_schema_depth = 16;
}  // namespace detail

enum class SchemaForm : std::uint8_t { plain, reading, writing };

template <class Spec>
nlohmann::json record_schema(const Spec& spec, int depth = 0, SchemaForm form = SchemaForm::plain);
template <class Spec>
nlohmann::json spec_schema(const Spec& spec, int depth, SchemaForm form = SchemaForm::plain);

// The schema of what `decoder` reads.
template <class D>
nlohmann::json decoder_schema(const D& decoder, int depth = 0, SchemaForm form = SchemaForm::plain) {
  if constexpr (requires { decoder.json_schema(form); }) {
    return decoder.json_schema(form);
  } else if constexpr (requires { decoder.json_schema(); }) {
    return decoder.json_schema();
  } else if constexpr (std::is_same_v<D, StringDecoder> || detail::is_instance<D, StringThen>::value) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<D, BoolDecoder>) {
    return {{"type", "boolean"}};
  } else if constexpr (detail::is_instance<D, UnsignedDecoder>::value) {
    return {{"type", "integer"}, {"minimum", 0}};
  } else if constexpr (std::is_same_v<D, F64Decoder>) {
    return {{"type", "number"}};
  } else if constexpr (detail::is_instance<D, OptionalDecoder>::value) {
    nlohmann::json inner = decoder_schema(decoder.inner, depth, form);
    if (form != SchemaForm::writing) return inner;
    return {{"anyOf", nlohmann::json::array({std::move(inner), {{"type", "null"}}})}};
  } else if constexpr (detail::is_instance<D, ListDecoder>::value) {
    return {{"type", "array"}, {"items", decoder_schema(decoder.element, depth, form)}};
  } else if constexpr (detail::is_instance<D, MapDecoder>::value) {
    return {{"type", "object"}, {"additionalProperties", decoder_schema(decoder.value, depth, form)}};
  } else if constexpr (!std::is_void_v<typename detail::record_of<D>::type>) {
    using T = typename detail::record_of<D>::type;
    if (depth >= detail::max_schema_depth) return {{"type", "object"}};
    return spec_schema(json_record(tag_t<T>{}), depth + 1, form);
  } else if constexpr (!std::is_void_v<typename detail::enum_of<D>::type>) {
    using E = typename detail::enum_of<D>::type;
    static constexpr auto spec = json_enum(tag_t<E>{});
    nlohmann::json names = nlohmann::json::array();
    for (std::string_view name : spec.names) names.push_back(std::string(name));
    return {{"type", "string"}, {"enum", std::move(names)}};
  } else {
    return nlohmann::json::object();  // any value
  }
}

// The schema of one field's value, with its notes: bounds and choices narrow the value, the
// description tells the whole field.
template <class F>
nlohmann::json field_schema(const F& field, int depth = 0, SchemaForm form = SchemaForm::plain) {
  nlohmann::json schema = decoder_schema(field.decoder, depth, form);
  const FieldNotes& notes = field.notes;
  nlohmann::json offered = nlohmann::json::object();
  if (notes.bounded) offered.update({{"minimum", notes.minimum}, {"maximum", notes.maximum}});
  if (!notes.choices.empty()) {
    nlohmann::json names = nlohmann::json::array();
    for (std::string_view name : notes.choices) names.push_back(std::string(name));
    offered.emplace("enum", std::move(names));
  }
  schema.update(offered);  // the notes win over what the decoder says
  if constexpr (F::presence == Presence::optional) {
    if (form == SchemaForm::writing && detail::omit_of(field) == Omit::never) {
      schema = {{"anyOf", nlohmann::json::array({std::move(schema), {{"type", "null"}}})}};
    }
  }
  if (!notes.description.empty()) schema["description"] = std::string(notes.description);
  return schema;
}

// Whether the field's key is in every value written.
template <class F>
constexpr bool always_written(const F& field) {
  if constexpr (F::presence == Presence::required) {
    return true;
  } else {
    return detail::omit_of(field) == Omit::never;
  }
}

// {"properties", "required" (when any field is), "type": "object"}, and in the named forms
// "title" and "additionalProperties".
template <class Spec>
nlohmann::json record_schema(const Spec& spec, int depth, SchemaForm form) {
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  std::apply(
      [&](const auto&... field) {
        ((properties[std::string(field.key)] = field_schema(field, depth, form),
          (form == SchemaForm::writing ? always_written(field) : field.schema_required())
              ? required.push_back(std::string(field.key))
              : void()),
         ...);
      },
      spec.fields());
  nlohmann::json schema{{"properties", std::move(properties)}, {"type", "object"}};
  if (!required.empty()) schema.emplace("required", std::move(required));
  if (form != SchemaForm::plain) {
    schema.emplace("title", std::string(spec.name()));
    if (detail::keeps_unknown(spec)) schema.emplace("additionalProperties", nlohmann::json::object());
  }
  return schema;
}

// A record declared with a reader of its own (not a field list) describes itself with
// `json_schema()`, or is written as a bare object.
template <class Spec>
nlohmann::json spec_schema(const Spec& spec, int depth, SchemaForm form) {
  if constexpr (requires { spec.fields(); }) {
    return record_schema(spec, depth, form);
  } else if constexpr (requires { spec.json_schema(); }) {
    return spec.json_schema();
  } else {
    return {{"type", "object"}};
  }
}

template <Record T>
nlohmann::json schema_of(SchemaForm form = SchemaForm::plain) {
  return spec_schema(json_record(tag_t<T>{}), 0, form);
}

}  // namespace nimbrel::json

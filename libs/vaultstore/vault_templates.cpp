/*
 * Finds templates in a flat table of paths and contents. A folder counts as a template when its
 * description file reads completely, and the id comes from that file, not from the folder's name.
 * Listing, lookup and file extraction each parse the descriptions afresh, and the overloads
 * without a table pass in template_table().
 */
#include "libs/vaultstore/vault_templates.h"

#include <algorithm>

#include "platform/yaml/reader.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::string_view description_file = "template.yaml";

// The folder of a table entry that is a template's description, or none.
std::optional<std::string_view> described_folder(std::string_view path) {
  // Splitting at the first slash accepts "a/template.yaml" but neither a bare "template.yaml" nor
  // "a/b/template.yaml".
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || path.substr(slash + 1) != description_file) {
    return std::nullopt;
  }
  return path.substr(0, slash);
}

std::optional<TemplateInfo> read_info(std::string_view text) {
  auto document = yaml::parse_document(text);
  if (!document) return std::nullopt;
  const auto text_at = [&](std::string_view key) -> const std::string* {
    const yaml::Value* value = document->find(key);
    return value ? value->as_string() : nullptr;
  };
  const std::string* id = text_at("id");
  const std::string* name = text_at("name");
  const std::string* description = text_at("description");
  const yaml::Value* needs_model = document->find("needsModel");
  // A description lacking any of the four fields, or with one of the wrong type, drops out without
  // an error.
  if (!id || !name || !description || !needs_model || !needs_model->is_bool()) return std::nullopt;
  return TemplateInfo{*id, *name, *description, *needs_model->as_bool()};
}

}  // namespace

std::vector<TemplateInfo> list_templates(std::span<const TemplateFile> table) {
  std::vector<TemplateInfo> out;
  for (const auto& file : table) {
    if (!described_folder(file.path)) continue;
    if (auto info = read_info(file.content)) out.push_back(std::move(*info));
  }
  // "blank" comes first, the rest by id: "b", "blank", "a" becomes "blank", "a", "b". Equal ids
  // keep table order, so find_template picks the same one as template_files, which stops at the
  // first match.
  std::stable_sort(out.begin(), out.end(), [](const TemplateInfo& a, const TemplateInfo& b) {
    const bool a_later = a.id != "blank";
    const bool b_later = b.id != "blank";
    if (a_later != b_later) return !a_later;
    return a.id < b.id;
  });
  return out;
}

std::vector<TemplateInfo> list_templates() { return list_templates(template_table()); }

std::optional<TemplateInfo> find_template(std::span<const TemplateFile> table, std::string_view id) {
  for (auto& info : list_templates(table)) {
    if (info.id == id) return std::move(info);
  }
  return std::nullopt;
}

std::optional<TemplateInfo> find_template(std::string_view id) {
  return find_template(template_table(), id);
}

std::vector<TemplateFile> template_files(std::span<const TemplateFile> table, std::string_view id) {
  std::optional<std::string_view> folder;
  for (const auto& file : table) {
    auto described = described_folder(file.path);
    if (!described) continue;
    auto info = read_info(file.content);
    if (info && info->id == id) {
      folder = described;
      break;
    }
  }
  std::vector<TemplateFile> out;
  // An unknown id gives an empty list, as does a template holding nothing but its description.
  if (!folder) return out;
  for (const auto& file : table) {
    const std::string_view path = file.path;
    // The size test comes first so that the index stays in range and a name is left after the
    // slash. For folder "note", "note/a.md" passes, while "note/" and "notebook/a.md" do not.
    if (path.size() <= folder->size() + 1 || !path.starts_with(*folder) ||
        path[folder->size()] != '/') {
      continue;
    }
    const std::string_view inside = path.substr(folder->size() + 1);
    // Only the description directly in the folder is left out; "sub/template.yaml" is kept.
    if (inside == description_file) continue;
    out.push_back(TemplateFile{inside, file.content});
  }
  return out;
}

std::vector<TemplateFile> template_files(std::string_view id) {
  return template_files(template_table(), id);
}

}  // namespace nimbrel::vaultstore

#pragma once
// The built-in vault templates: a fixed, read-only table of files carried in the
// program. Each template is one folder of the table, described by the
// "template.yaml" at its top; the folder's other files are the content a new
// vault of that template starts with.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::vaultstore {

// One file: in the table, "{folder}/{vault path}"; from template_files, the vault path.
struct TemplateFile {
  std::string_view path;
  std::string_view content;  // UTF-8 text
};

// The description in a template's "template.yaml"; all four keys required,
// unknown keys ignored.
struct TemplateInfo {
  std::string id;
  std::string name;
  std::string description;
  bool needs_model = false;  // key "needsModel"
  friend bool operator==(const TemplateInfo&, const TemplateInfo&) = default;
};

// The built-in table, in its fixed order.
std::span<const TemplateFile> template_table();

// The templates of a table: every entry "{folder}/template.yaml" (a folder of
// one segment) that reads as a TemplateInfo, the others skipped silently;
// "blank" first, the rest by id in byte order.
std::vector<TemplateInfo> list_templates(std::span<const TemplateFile> table);
std::vector<TemplateInfo> list_templates();

// The template whose id is exactly `id` (the folder's name plays no part).
std::optional<TemplateInfo> find_template(std::span<const TemplateFile> table, std::string_view id);
std::optional<TemplateInfo> find_template(std::string_view id);

// The files a new vault of the template `id` starts with, by vault path, in
// table order ("template.yaml" is the description, not content); empty for an
// unknown id. Writing them into a vault is the store's write path.
std::vector<TemplateFile> template_files(std::span<const TemplateFile> table, std::string_view id);
std::vector<TemplateFile> template_files(std::string_view id);

}  // namespace nimbrel::vaultstore

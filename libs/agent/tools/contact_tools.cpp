#include "libs/agent/tools/collection_tools.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/ical/content_lines.h"
#include "libs/vcard/contact.h"
#include "platform/unicode/lower_case.h"

namespace nimbrel::agent {
namespace {

nlohmann::json nullable_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

class ContactsQueryTool final : public Tool {
 public:
  using Tool::Tool;
  std::string_view name() const override { return "contacts_query"; }
  std::string_view description() const override {
    return "Lists contacts in the readable address books, optionally filtered by a search string.";
  }
  nlohmann::json schema() const override {
    return object_schema({{"q", {{"type", "string"}}}, {"vault", {{"type", "string"}}}});
  }
  ToolTask run(nlohmann::json args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_tool_vault(ctx.scope, args);
    if (!vault) co_return fail(std::move(vault.error()));
    std::optional<std::string> query;
    if (const std::string* q = string_argument(args, "q")) query = unicode::to_lower(*q);
    auto items = co_await readable_collection_items(ctx, *vault, "Contacts", ".vcf");
    if (!items) co_return fail(std::move(items.error()));
    nlohmann::json contacts = nlohmann::json::array();
    for (const CollectionItem& item : *items) {
      auto text = co_await read_page_text(ctx, *vault, item.path);
      if (!text) co_return fail(std::move(text.error()));
      auto card = vcard::parse_vcard(*text);
      if (!card) continue;
      const vcard::Properties props = card->properties;
      nlohmann::json record{{"book", item.name},
                            {"emails", vcard::vcard_emails(props)},
                            {"fn", vcard::contact_name(props)},
                            {"id", ical::property_text(props, "UID").value_or("")},
                            {"note", nullable_text(ical::property_text(props, "NOTE"))},
                            {"org", nullable_text(vcard::vcard_org(props))},
                            {"page", nullable_text(ical::property_text(props, "X-NIMBREL-PAGE"))},
                            {"path", item.path},
                            {"phones", vcard::vcard_phones(props)}};
      if (query && unicode::to_lower(record.dump()).find(*query) == std::string::npos) continue;
      contacts.push_back(std::move(record));
    }
    co_return nlohmann::json{{"contacts", std::move(contacts)}}.dump();
  }
};

class ContactsWriteTool final : public Tool {
 public:
  using Tool::Tool;
  std::string_view name() const override { return "contacts_write"; }
  std::string_view description() const override {
    return "Creates a contact as a vCard 4.0 file in an address book folder in the write scope.";
  }
  nlohmann::json schema() const override {
    const nlohmann::json strings{{"items", {{"type", "string"}}}, {"type", "array"}};
    return object_schema({{"book", {{"type", "string"}, {"description", "Book name, or the book folder's path"}}},
                          {"fn", {{"type", "string"}}},
                          {"emails", strings},
                          {"phones", strings},
                          {"org", {{"type", "string"}}},
                          {"note", {{"type", "string"}}},
                          {"vault", {{"type", "string"}}}},
                         {"book", "fn"});
  }
  ToolTask run(nlohmann::json args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_tool_vault(ctx.scope, args);
    if (!vault) co_return fail(std::move(vault.error()));
    const std::string* book = string_argument(args, "book");
    if (!book) co_return fail(invalid_argument("book is required"));
    const std::string* fn = string_argument(args, "fn");
    if (!fn) co_return fail(invalid_argument("fn is required"));
    const std::string id = codec::Ulid::generate().to_string();
    const std::string folder = book->find('/') != std::string::npos ? *book : "Contacts/" + *book;
    auto path = path_argument(nlohmann::json{{"p", folder + "/" + id + ".vcf"}}, "p");
    if (!path) co_return fail(std::move(path.error()));
    if (auto ok = check_write(ctx.scope, *vault, *path); !ok) co_return fail(std::move(ok.error()));
    std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + id + "\r\nFN:" + escape_value(*fn) + "\r\n";
    const auto lines = [&](const char* key, const char* property) {
      if (!args.contains(key) || !args[key].is_array()) return;
      for (const auto& element : args[key]) {
        if (element.is_string()) text += std::string(property) + ":" + escape_value(element.get<std::string>()) + "\r\n";
      }
    };
    lines("emails", "EMAIL");
    lines("phones", "TEL");
    if (const std::string* org = string_argument(args, "org")) text += "ORG:" + escape_value(*org) + "\r\n";
    if (const std::string* note = string_argument(args, "note")) text += "NOTE:" + escape_value(*note) + "\r\n";
    text += "END:VCARD\r\n";
    auto written = co_await write_vault_file(ctx, *vault, *path, text);
    if (!written) co_return fail(std::move(written.error()));
    co_return nlohmann::json{{"id", id}, {"path", *path}}.dump();
  }
};

}  // namespace

SharedTool make_contacts_query_tool(SharedToolContext context) {
  return std::make_shared<ContactsQueryTool>(std::move(context));
}
SharedTool make_contacts_write_tool(SharedToolContext context) {
  return std::make_shared<ContactsWriteTool>(std::move(context));
}

}  // namespace nimbrel::agent

/*
 * Turns the vCard files of a vault's Contacts folders into JSON rows, and creates new cards beside
 * them. Both tools first resolve the vault against the run's scope and hand every refusal back
 * through `co_return fail`. A query goes from the listing to file text, parsed card, row and
 * filter, one file at a time; a write goes from arguments to a checked path, the scope check, the
 * card text and the file. The tool classes sit in an unnamed namespace, so other code gets them
 * through the two factories at the end.
 */
#include "libs/agent/tools/collection_tools.h"
#include "libs/agent/tools/tool_args.h"
#include "libs/agent/tools/tool_set.h"
#include "libs/vcard/contact.h"
#include "libs/vcard/contact_record.h"
#include "platform/unicode/lower_case.h"

namespace nimbrel::agent {

// The query filter searches the row built here, so a key left out of it can no longer match a
// search.
nlohmann::json contact_tool_row(const vcard::ContactRecord& contact) {
  // Strings are not checked on the way to a value, so this cannot fail.
  return record_view(*json::to_value(contact), {"vault", "photoUri", "categories"}, {"note", "org", "page"});
}

namespace {

struct ContactsQueryArgs {
  // Absent means no filter.
  std::optional<std::string> q{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<ContactsQueryArgs>) {
  return json::record("ContactsQueryArgs", json::optional("q", &ContactsQueryArgs::q),
                      json::optional("vault", &ContactsQueryArgs::vault))
      .absent_when_refused();
}

class ContactsQueryTool final : public ArgumentTool<ContactsQueryArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "contacts_query"; }
  std::string_view description() const override {
    return "Lists contacts in the readable address books, optionally filtered by a search string.";
  }
  ToolTask run_with(ContactsQueryArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    std::optional<std::string> query;
    // Lowercased once before the loop, since each row is lowercased before it is compared with it.
    if (args.q) query = unicode::to_lower(*args.q);
    auto items = co_await readable_collection_items(ctx, *vault, "Contacts", ".vcf");
    if (!items) co_return fail(std::move(items.error()));
    const std::string vault_text = vault->to_string();
    nlohmann::json contacts = nlohmann::json::array();
    for (const CollectionItem& item : *items) {
      auto text = co_await read_page_text(ctx, *vault, item.path);
      if (!text) co_return fail(std::move(text.error()));
      auto card = vcard::parse_vcard(*text);
      // Text that does not parse as a card is skipped, so one bad file does not hide the others; a
      // failed read above ends the whole query.
      if (!card) continue;
      nlohmann::json record = contact_tool_row(vcard::contact_record(vault_text, item.name, item.path, *card));
      // The filter runs over the row's serialized JSON, which lets one search reach the name,
      // addresses, note and whatever else the row keeps.
      if (query && unicode::to_lower(record.dump()).find(*query) == std::string::npos) continue;
      contacts.push_back(std::move(record));
    }
    co_return nlohmann::json{{"contacts", std::move(contacts)}}.dump();
  }
};

struct ContactsWriteArgs {
  // `book` and `fn` are optional here so that run_with can tell an absent one and refuse it with a
  // message naming it.
  std::optional<std::string> book{};
  std::optional<std::string> fn{};
  std::vector<std::string> emails{};
  std::vector<std::string> phones{};
  std::optional<std::string> org{};
  std::optional<std::string> note{};
  std::optional<std::string> vault{};
};
constexpr auto json_record(json::tag_t<ContactsWriteArgs>) {
  using A = ContactsWriteArgs;
  return json::record("ContactsWriteArgs",
                      json::optional("book", &A::book).listed_required().describe("Book name, or the book folder's path"),
                      json::optional("fn", &A::fn).listed_required(),
                      json::defaulted("emails", &A::emails, strings_only),
                      json::defaulted("phones", &A::phones, strings_only), json::optional("org", &A::org),
                      json::optional("note", &A::note), json::optional("vault", &A::vault))
      .absent_when_refused();
}

class ContactsWriteTool final : public ArgumentTool<ContactsWriteArgs> {
 public:
  using ArgumentTool::ArgumentTool;
  std::string_view name() const override { return "contacts_write"; }
  std::string_view description() const override {
    return "Creates a contact as a vCard 4.0 file in an address book folder in the write scope.";
  }
  ToolTask run_with(ContactsWriteArgs args, const ScopeSpec&) const override {
    ToolContext& ctx = context();
    auto vault = resolve_vault(ctx.scope, args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    if (!args.book) co_return fail(invalid_argument("book is required"));
    if (!args.fn) co_return fail(invalid_argument("fn is required"));
    const std::string* book = &*args.book;
    const std::string* fn = &*args.fn;
    // One id serves three uses: the file's name, the id handed to the card, and the id in the
    // answer.
    const std::string id = codec::Ulid::generate().to_string();
    // A book with a slash is taken as a folder path, any other as a name under Contacts: "Friends"
    // gives "Contacts/Friends", while "Team/Contacts/Friends" stays as it is.
    const std::string folder = book->find('/') != std::string::npos ? *book : "Contacts/" + *book;
    auto path = checked_path(folder + "/" + id + ".vcf", "p");
    if (!path) co_return fail(std::move(path.error()));
    // The scope is asked about the path that checked_path returned, which is also the one written
    // and answered, not about the raw argument.
    if (auto ok = check_write(ctx.scope, *vault, *path); !ok) co_return fail(std::move(ok.error()));
    // `emails` and `phones` are moved out of `args` here and must not be read after this; `org`
    // and `note` are copied.
    const std::string text = vcard::new_vcard(
        {.fn = *fn, .emails = std::move(args.emails), .phones = std::move(args.phones), .org = args.org, .note = args.note},
        id);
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

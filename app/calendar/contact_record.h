#pragma once
// The contact record: written from a parsed card, and the contact object of contacts_put
// read into the fields of a card.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "libs/ical/content_lines.h"
#include "libs/vcard/contact.h"
#include "libs/vcard/contact_record.h"
#include "libs/vcard/vcard_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/answer.h"

namespace nimbrel::app::calendar {

nlohmann::json contact_to_json(const codec::Ulid& vault, std::string_view book, std::string_view path,
                               const ical::Component& card);
// The same record as text, for a listing of many: what contact_to_json's value writes.
void write_contact(json::TextWriter& out, std::string_view vault, std::string_view book, std::string_view path,
                   const ical::Component& card);
// fn (not blank), emails and phones (lists), org, note, photoUri, categories, page; the first
// failure is the answer (bad_request).
Result<vcard::ContactFields, ShellError> contact_fields(vcard::ContactRecord contact);
// The same, read from the contact object as given.
Result<vcard::ContactFields, ShellError> contact_from_json(const nlohmann::json& contact);

// bad_request "contact: {}" with the error's text.
ShellError from_contact_error(const vcard::VcardError& error);

}  // namespace nimbrel::app::calendar

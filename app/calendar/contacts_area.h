#pragma once
// The address books and their contacts wherever a vault lives: an open copy's address-book
// folders on this device, a vault without one through its server's routes
// (calendar_routes.h). The contact commands decode their arguments, call here and answer what
// they get.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/calendar/collections.h"
#include "app/state/app_state.h"

namespace nimbrel::app::calendar {

// The address books of every open copy, vault by vault.
Task<std::vector<AddressBookInfo>> all_address_books(SharedState state);

// The contacts of the vaults selected_vaults picks (with a query: those matching it), written
// as an array as they come. A copy here is read; a vault without one asks its server, and a
// server that fails adds no rows.
Task<nlohmann::json> list_contacts(SharedState state, std::optional<std::vector<std::string>> vaults,
                                   std::optional<std::string> query);

// Writes the contact `id` (found by its UID, else new in the book the contact names) and
// answers its record; a vault without a copy here hands the contact to its server and answers
// what the server does.
Task<nlohmann::json> put_contact(SharedState state, std::string vault, std::string id, nlohmann::json contact);

// Deletes the contact `id`: not_found "no contact {id}" when a copy holds none; on the server
// as it answers.
Task<void> delete_contact(SharedState state, std::string vault, std::string id);

}  // namespace nimbrel::app::calendar

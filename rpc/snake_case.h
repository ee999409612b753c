#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Transmission's JSON-RPC 2.0 form spells every name in snake_case
// ("hash_string", "download_dir") where version 17 mixes camelCase and
// kebab-case ("hashString", "download-dir"). Requests in that form are read
// through these names; their replies are written with them.
std::string snake_case_of(std::string_view name);
// The version 17 name of a snake_case one; the name itself when unknown.
std::string classic_name_of(std::string_view snake);
// `value` with the keys of every object in it in snake_case.
nlohmann::json with_snake_case_keys(const nlohmann::json& value);
// A JSON-RPC request's params with version 17 names (the keys, and the
// names listed under "fields" and "ids"); `torrent_fields` when the fields
// are a torrent's (torrent-get), not the session's.
nlohmann::json with_classic_names(const nlohmann::json& params, bool torrent_fields);

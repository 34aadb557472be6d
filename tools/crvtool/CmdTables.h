// What the table commands lend to info.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Per table of the database at `path`: its fields (name, type name, size), indexes (name,
// columns, unique, primary, root page) and row count, in table-list order.
nlohmann::ordered_json TableDetails(const std::string& path, const std::string& password);

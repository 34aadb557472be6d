// The integrity check of a whole database file, one call for every user (crvtool check, the
// repair, the program): the table layer first, through a database component (each index's
// B-tree, the record page index against the row count, every row met once in physical order and
// once in every index, every small BLOB a row refers to on its page), then the page layer
// (TCRVDatabaseChecker) with every page the tables reach named by its owner, so a page reached twice or not
// at all is reported.
#pragma once

#include "CRVCipher/CRVCipher.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TCRVDatabase;

struct TCRVTablesCheck {
    // One line per problem.
    std::vector<std::string> Problems;
    // The pages the tables reach (index nodes, record pages and their index, BLOB pages and
    // theirs) with the owner's name.
    std::vector<std::pair<std::int32_t, std::string>> Owners;
};

// The table-level checks of every table of an open database component.
TCRVTablesCheck CRVCheckTables(TCRVDatabase& database);

// Checks the database file at `fileName` (opened read-only, silently); one line per problem,
// empty when the file is sound. A file the engine cannot open at all raises the engine's error.
std::vector<std::string> CRVCheckDatabase(const std::string& fileName, const TCRVPassword& password);

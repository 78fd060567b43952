// Reads a history database in tests, through SQLite itself (the file named by its Windows path).
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// Every row of the query's result, each column as text ("NULL" for null). Fails the test on error.
std::vector<std::vector<std::string>> query_rows(const std::string& db_path, const std::string& sql);

// Runs SQL text against the database. Fails the test on error.
void execute_sql(const std::string& db_path, const std::string& sql);

}  // namespace velmora::testing

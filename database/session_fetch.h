// A query seam for the monitors: they run SQL through a SqlFetcher, which is the plug-in context's
// database session in production and a double in tests (a slow or failing database).
#pragma once

#include <functional>
#include <string>

class CQrySQL;

// Runs one SQL text: 0 and the result-set XML, or non-zero and the database's error text.
using SqlFetcher = std::function<int(const std::string& sql, std::string* answer)>;

// Queries through `session` (not owned; it outlives every copy of the fetcher).
SqlFetcher SessionFetcher(CQrySQL& session);

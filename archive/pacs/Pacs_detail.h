#pragma once
// Shared inside the archive records: folder listings and query helpers.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/db/IBDati.h"
#include "archive/db/fbcomponents.h"

namespace korva::pacs_detail {

// Names of the regular files beginning with "I_" in a folder; none when the
// folder is missing.
std::vector<std::string> ListInstanceFiles(const std::filesystem::path& dir, bool sorted);

using TParams = std::vector<std::pair<const char*, TFbValue>>;
// Replaces the statement, binds the named values and runs it; true when a row came back.
bool Run(TFbQuery& q, const std::string& sql, const TParams& params = {});
// Runs a select and hands its first row, when there is one, to `read`.
template <class F>
bool LoadFirst(TFbQuery& q, const std::string& sql, const TParams& params, F&& read) {
    if (!Run(q, sql, params)) return false;
    read(static_cast<const TFbQuery&>(q));
    return true;
}
// The first column of a count's single row; 0 when it is NULL or no row came.
int64_t CountN(TDBDati& DB, const std::string& sql, const TParams& params);
// A date, time or date-time as a value the engine converts; NULL for 0.
TFbValue DateValue(TDateTime d);
TFbValue TimeValue(TDateTime t);
TFbValue TimestampValue(TDateTime dt);
// NULL for -1 (no row referred to).
TFbValue IdValue(int32_t id);

} // namespace korva::pacs_detail

/*
 * Merges the replies that several shards gave to one request into a single reply. An error reply
 * wins outright; a lone reply, or one for a function other than 9701, comes back unchanged.
 * Otherwise each reply becomes a lane of rows with their sort keys rebuilt, and the merge
 * repeatedly takes the best lane head, copying it unless its strategy is already full.
 */
#include "platform/host/result_merge.h"

#include <cmath>
#include <map>
#include <string>

#include "platform/host/gbk_text.h"

namespace arbihost {

namespace {

using nlohmann::json;

constexpr double kUnboundedYield = 99999999.99;

bool IsErrorReply(const json& reply) {
  // A reply without a columns array counts as an error too, so it is returned as it stands rather
  // than merged.
  if (!reply.contains("columns") || !reply["columns"].is_array()) return true;
  for (const json& column : reply["columns"]) {
    if (column.value("name", "") == "error_no") return true;
  }
  return false;
}

double Number(const json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// One row with the keys of the store it came from.
struct Keyed {
  // Points into the caller's reply, which must outlive the merge; the row is copied only when
  // taken.
  const json* row;
  double low_key;
  double high_key;
  double open_amount;
  std::string name_gbk;
  std::string strategy;
};

Keyed KeysOf(const json& row) {
  Keyed k;
  k.row = &row;
  const double cost = Number(row, "deposit_Interest") + Number(row, "total_fee");
  k.low_key = Number(row, "low_yield") + cost;
  const double high = Number(row, "high_yield");
  // Adding the cost to an unbounded yield would let two unbounded rows differ by their fees
  // instead of tying.
  k.high_key = high >= kUnboundedYield ? high : high + cost;
  k.open_amount = Number(row, "open_amount");
  const auto name = row.find("invest_plan_name");
  k.name_gbk = name != row.end() && name->is_string() ? hostkit::Utf8ToGbk(name->get<std::string>()) : "";
  const auto strategy = row.find("invest_plan_type");
  k.strategy = strategy != row.end() && strategy->is_string() ? strategy->get<std::string>() : "";
  return k;
}

// -1, 0, 1 with a tolerance for the rounding of (key - interest - fee) + interest + fee.
int Compare(double a, double b) {
  // Relative above 1: about 1e-7 for keys near 100, but 1e-9 for keys below 1.
  const double tolerance = 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

// True when `a` comes before `b` in the walk.
bool Before(const Keyed& a, const Keyed& b) {
  if (int c = Compare(a.low_key, b.low_key); c != 0) return c > 0;
  if (int c = Compare(a.high_key, b.high_key); c != 0) return c > 0;
  if (a.open_amount != b.open_amount) return a.open_amount > b.open_amount;
  return a.name_gbk < b.name_gbk;
}

}  // namespace

json MergeShardReplies(int function_no, const std::vector<const json*>& replies, long long show_amount) {
  if (replies.empty()) return json{{"columns", json::array()}, {"rows", json::array()}};
  for (const json* reply : replies) {
    if (IsErrorReply(*reply)) return *reply;
  }
  if (function_no != 9701 || replies.size() == 1) return *replies.front();

  std::vector<std::vector<Keyed>> lanes;
  for (const json* reply : replies) {
    std::vector<Keyed> lane;
    const auto rows = reply->find("rows");
    if (rows != reply->end() && rows->is_array()) {
      for (const json& row : *rows) lane.push_back(KeysOf(row));
    }
    lanes.push_back(std::move(lane));
  }
  json merged = json{{"columns", replies.front()->at("columns")}, {"rows", json::array()}};
  std::map<std::string, long long> taken;
  std::vector<size_t> at(lanes.size(), 0);
  for (;;) {
    int best = -1;
    for (size_t i = 0; i < lanes.size(); ++i) {
      if (at[i] >= lanes[i].size()) continue;
      // Before is strict, so on a full tie the earlier reply's row goes first.
      if (best < 0 || Before(lanes[i][at[i]], lanes[best][at[best]])) best = static_cast<int>(i);
    }
    if (best < 0) break;
    const Keyed& next = lanes[best][at[best]++];
    long long& count = taken[next.strategy];
    // The lane has already moved past this row, so skipping it cannot stall the loop; a
    // show_amount of 0 keeps no row.
    if (count >= show_amount) continue;
    ++count;
    merged["rows"].push_back(*next.row);
  }
  return merged;
}

}  // namespace arbihost

/*
 * Builds a fresh SQLite trading database from an in-memory option board. MakePlans picks strikes
 * around the spot and returns plans whose legs point into the board's contracts. WriteDemoDatabase
 * inserts the securities first, then each plan with its legs, instance and positions, through
 * Statement objects that are reused row after row. The inserts share one transaction, which is
 * committed and its connection closed before the two logins are added by path. Names are held as
 * UTF-8 and converted to GBK when they are bound.
 */
#include "platform/host/demo_data_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/dbgate/password_hash.h"
#include "platform/dbgate/user_store.h"
#include "platform/host/gbk_text.h"

namespace arbihost {

namespace {

using boardmodel::Board;
using boardmodel::Contract;

// One side of a plan. `option` points into Board::contracts, so the board must outlive the leg and
// its contract vector must not be changed meanwhile. `unit` is the size for one lot: contracts for
// an option, shares for a stock leg.
struct Leg {
  const Contract* option = nullptr;  // null: a stock leg of `stock`
  std::size_t stock = 0;             // underlying index
  char direction = '1';              // '1' buy, '2' sell
  int unit = 1;
};

struct Plan {
  int id = 0;
  std::string name;  // UTF-8
  // Stored as it stands in c_investplan_type. '4' marks a custom plan, the one type that also gets
  // a price band row.
  char type = '1';
  int operator_no = 7;
  std::vector<Leg> legs;
  double low = 0.0, high = 0.0;  // custom plans' stock price band
  // Multiplies each leg's unit in the booked positions. The plan's own detail rows keep the unit
  // for one lot.
  int lots = 2;
};

// Owns one prepared statement for repeated inserts. The binders return *this so that a row reads
// as one chain ending in Run. It must be destroyed before its connection is closed.
class Statement {
 public:
  // A failed prepare leaves stmt_ null. Nothing is reported here; Run then returns false.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which the callers rely on: many of them pass
    // temporaries that are gone before the next row.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, long long v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Real(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  // True only when the step ends in SQLITE_DONE, so it suits statements that return no rows. The
  // reset and the cleared bindings ready the statement for the next row, and a parameter left
  // unbound there becomes NULL instead of keeping the previous row's value.
  bool Run() {
    const bool ok = stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_DONE;
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    return ok;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The key that joins tstockinfo, toptionproperty and tinstancestock for an option. Underlyings use
// their plain code instead, so all the inserts must form it through this function.
std::string OptionInterCode(const Contract& c) { return "8" + c.code; }

// A code that is not in the table is returned unchanged, so a new underlying still gets a name.
std::string UnderlyingName(const std::string& code) {
  static const std::map<std::string, std::string> kNames = {
      {"510050", "50ETF"},   {"510300", "300ETF"},   {"510500", "500ETF"},   {"588000", "科创50"},
      {"588080", "科创板50"}, {"159919", "沪深300ETF"}, {"159915", "创业板ETF"}, {"159922", "中证500ETF"},
      {"159901", "深100ETF"}};
  const auto it = kNames.find(code);
  return it == kNames.end() ? code : it->second;
}

// Takes the month from a yyyymmdd date: 20261224 / 100 % 100 gives 12. The strike is shown in
// thousandths, so 2.75 becomes 2750, and lround keeps a product just under a whole number from
// being cut down by one. A 510050 call with these values is named 50ETF购12月2750, with an A
// appended if its multiplier is not 10000.
std::string OptionName(const Board& board, const Contract& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%s%s%d月%d%s", UnderlyingName(board.underlyings[c.underlying].layout.code).c_str(),
                c.call ? "购" : "沽", c.exercise_date / 100 % 100, static_cast<int>(std::lround(c.strike * 1000)),
                c.multiplier != 10000 ? "A" : "");
  return text;
}

// The standard contracts of one underlying and month, by strike.
std::vector<const Contract*> Strikes(const Board& board, std::size_t underlying, int date, bool call) {
  std::vector<const Contract*> out;
  for (const Contract& c : board.contracts) {
    if (c.underlying == underlying && c.exercise_date == date && c.call == call && c.multiplier == 10000) {
      out.push_back(&c);
    }
  }
  // MakePlans treats a neighbouring index as the neighbouring strike, so the ascending order is
  // essential.
  std::sort(out.begin(), out.end(), [](const Contract* a, const Contract* b) { return a->strike < b->strike; });
  return out;
}

// Distinct exercise dates in ascending order, so [0] is the nearest month and [1] the one after
// it.
std::vector<int> Months(const Board& board, std::size_t underlying) {
  std::vector<int> dates;
  for (const Contract& c : board.contracts) {
    if (c.underlying == underlying && std::find(dates.begin(), dates.end(), c.exercise_date) == dates.end()) {
      dates.push_back(c.exercise_date);
    }
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

// Index of the strike nearest the spot.
std::size_t AtTheMoney(const std::vector<const Contract*>& strikes, double spot) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < strikes.size(); ++i) {
    if (std::abs(strikes[i]->strike - spot) < std::abs(strikes[best]->strike - spot)) best = i;
  }
  return best;
}

// Makes plans for the first two underlyings only: the first goes to operator 7, the second to
// operator 8. An underlying with too few months or strikes is skipped without using up an id, so
// ids run on from 1 without gaps.
std::vector<Plan> MakePlans(const Board& board) {
  std::vector<Plan> plans;
  if (board.underlyings.empty()) return plans;
  auto leg = [](const Contract* c, char direction, int unit = 1) { return Leg{c, 0, direction, unit}; };
  auto stock = [](std::size_t u, int unit) { return Leg{nullptr, u, '1', unit}; };
  int next_id = 1;
  for (std::size_t u = 0; u < board.underlyings.size() && u < 2; ++u) {
    const std::vector<int> months = Months(board, u);
    if (months.size() < 2) continue;
    const double spot = board.underlyings[u].spot;
    const auto calls = Strikes(board, u, months[1], true);
    const auto puts = Strikes(board, u, months[1], false);
    const auto near_calls = Strikes(board, u, months[0], true);
    const auto near_puts = Strikes(board, u, months[0], false);
    // The index `a` is found in `calls` but is also used in the other lists, hence the comparison
    // of sizes. Five strikes is the least for which the clamp below has a valid range.
    if (calls.size() < 5 || puts.size() != calls.size() || near_calls.size() != calls.size()) continue;
    // Leaves room for a - 1 below and a + 2 above. With five strikes `a` is held to 1..2, so a + 2
    // is at most 4, the last index.
    const std::size_t a = std::clamp<std::size_t>(AtTheMoney(calls, spot), 1, calls.size() - 3);
    const std::string name = UnderlyingName(board.underlyings[u].layout.code);
    const int op = u == 0 ? 7 : 8;
    const int mult = calls[a]->multiplier;
    if (u != 0) {
      // Operator 8 holds one vertical, a bear call spread opened for a credit.
      plans.push_back({next_id++, name + "垂直价差", '1', op, {leg(calls[a], '2'), leg(calls[a + 1], '1')}});
      continue;
    }
    // Operator 7 holds every type; its vertical is a bull call spread opened for a debit.
    plans.push_back({next_id++, name + "垂直价差", '1', op, {leg(calls[a], '1'), leg(calls[a + 1], '2')}});
    plans.push_back({next_id++, name + "蝶式价差", '2', op,
                     {leg(calls[a - 1], '1'), leg(calls[a], '2', 2), leg(calls[a + 1], '1')}});
    plans.push_back({next_id++, name + "鹰式价差", '3', op,
                     {leg(calls[a - 1], '1'), leg(calls[a], '2'), leg(calls[a + 1], '2'), leg(calls[a + 2], '1')}});
    // One sold call is covered by `mult` shares. Strikes admits only contracts with multiplier
    // 10000, so that is 10000 shares.
    plans.push_back({next_id++, name + "备兑偏离", '5', op, {leg(calls[a + 1], '2'), stock(u, mult)}});
    plans.push_back({next_id++, name + "期权平价", '6', op, {stock(u, mult), leg(puts[a], '1'), leg(calls[a], '2')}});
    // Buying the lower call and higher put while selling the other two pays the strike difference
    // at expiry whatever the price: strikes 3.0 and 3.1 pay 0.1 per share.
    plans.push_back({next_id++, name + "盒式价差", '7', op,
                     {leg(calls[a], '1'), leg(calls[a + 1], '2'), leg(puts[a + 1], '1'), leg(puts[a], '2')}});
    // The one plan that spans two months: long call and short put in the near month, the reverse
    // in the next.
    plans.push_back({next_id++, name + "反向滚动", '8', op,
                     {leg(near_calls[a], '1'), leg(near_puts[a], '2'), leg(calls[a], '2'), leg(puts[a], '1')}});
    Plan straddle{next_id++, name + "自定义跨式", '4', op, {leg(calls[a], '1'), leg(puts[a], '1'), stock(u, 1000)}};
    // The band is 10% either side of the spot, rounded to three decimals: a spot of 3.127 gives
    // 2.814 to 3.44.
    straddle.low = std::round(spot * 0.9 * 1000) / 1000;
    straddle.high = std::round(spot * 1.1 * 1000) / 1000;
    plans.push_back(straddle);
    Plan covered{next_id++, name + "自定义备兑", '4', op, {leg(calls[a + 2], '2', 2), stock(u, 2 * mult)}};
    covered.low = 0.0;
    covered.high = 99999999.99;
    plans.push_back(covered);
  }
  return plans;
}

// SQLite allocates the message, so it is copied into `error` and then released. `error` is left
// untouched on success.
bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : "sqlite error";
  sqlite3_free(message);
  return false;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

}  // namespace

int WriteDemoDatabase(const std::string& db_path, const Board& board, const DemoLogins& logins, std::string* error) {
  std::error_code ec;
  // The error_code overload does not throw, and a file that does not exist is no error.
  std::filesystem::remove(db_path, ec);
  sqlite3* raw = nullptr;
  if (sqlite3_open(db_path.c_str(), &raw) != SQLITE_OK) {
    *error = "cannot create " + db_path;
    // A failed open usually still hands back a handle, which has to be closed; closing a null one
    // does nothing.
    sqlite3_close(raw);
    return -1;
  }
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  // The schema is created before BEGIN, and the inserts follow inside one transaction. If a later
  // step returns before COMMIT, closing the connection rolls the rows back.
  if (!Exec(db.get(), kTradingSchemaSql, error) || !Exec(db.get(), "BEGIN", error)) return -1;
  // Stays false from the first failed insert it records, and the && chains then skip the later
  // ones. The block that follows ends the statements' lifetime before the commit and the close,
  // because sqlite3_close refuses while a statement is still open.
  bool ok = true;
  {
    // The server version the session reads is the engine's own.
    const std::string version = std::string("INSERT INTO v$instance VALUES ('sqlite', '") + sqlite3_libversion() + "')";
    Statement(db.get(), version.c_str()).Run();
    ok = ok && Statement(db.get(), "INSERT INTO qzuserpassword VALUES (5, ?, ?)")
                   .Text(1, logins.privileged_user)
                   .Text(2, logins.privileged_cipher)
                   .Run();
    // Shared by underlyings and options. Its fourth value is the stock type: "1" for an
    // underlying, ")" for a call and "(" for a put.
    Statement info(db.get(), "INSERT INTO tstockinfo VALUES (?, ?, ?, ?, ?)");
    for (const auto& u : board.underlyings) {
      ok = ok && info.Text(1, u.layout.code)
                     .Text(2, std::string(1, u.layout.market))
                     .Text(3, u.layout.code)
                     .Text(4, "1")
                     .Text(5, hostkit::Utf8ToGbk(UnderlyingName(u.layout.code)))
                     .Run();
    }
    // Calls and puts are coded "1" and "2" here, unlike the brackets used in tstockinfo.
    Statement property(db.get(), "INSERT INTO toptionproperty VALUES (?, ?, '01', ?, ?, ?, ?)");
    for (const Contract& c : board.contracts) {
      ok = ok && info.Text(1, OptionInterCode(c))
                     .Text(2, std::string(1, c.market))
                     .Text(3, c.code)
                     .Text(4, c.call ? ")" : "(")
                     .Text(5, hostkit::Utf8ToGbk(OptionName(board, c)))
                     .Run();
      ok = ok && property.Text(1, OptionInterCode(c))
                     .Text(2, board.underlyings[c.underlying].layout.code)
                     .Text(3, c.call ? "1" : "2")
                     .Real(4, c.strike)
                     .Int(5, c.exercise_date)
                     .Int(6, c.multiplier)
                     .Run();
    }
    Statement plan(db.get(), "INSERT INTO tcl_investplan VALUES (?, ?, ?, '0', ?)");
    Statement detail(db.get(), "INSERT INTO tcl_investplandetail VALUES (?, ?, ?, ?, ?)");
    Statement band(db.get(), "INSERT INTO tcl_investplanparam VALUES (?, ?, ?)");
    Statement instance(db.get(), "INSERT INTO tcl_tradeinstance VALUES (?, ?, ?, ?)");
    Statement position(db.get(),
                       "INSERT INTO tinstancestock (l_batch_serial_no, vc_inter_code, c_position_flag, "
                       "l_current_amount, l_buy_amount, l_sale_amount, en_buy_balance, en_sale_balance, en_buy_fee, "
                       "en_sale_fee) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Plan& p : MakePlans(board)) {
      ok = ok && plan.Int(1, p.id).Text(2, hostkit::Utf8ToGbk(p.name)).Text(3, std::string(1, p.type)).Int(4, p.operator_no).Run();
      if (p.type == '4') ok = ok && band.Int(1, p.id).Real(2, p.low).Real(3, p.high).Run();
      // Positions refer to this id, not to the plan's: plan 3 has instance 103, named TI103.
      const int instance_id = 100 + p.id;
      ok = ok && instance.Int(1, instance_id).Int(2, p.id).Text(3, "TI" + std::to_string(instance_id)).Int(4, p.operator_no).Run();
      for (const Leg& l : p.legs) {
        // An option leg finds its underlying through the contract, since its `stock` field is just
        // a filler 0.
        const auto& u = board.underlyings[l.option != nullptr ? l.option->underlying : l.stock];
        const std::string market(1, l.option != nullptr ? l.option->market : u.layout.market);
        const std::string code = l.option != nullptr ? l.option->code : u.layout.code;
        ok = ok && detail.Int(1, p.id).Text(2, market).Text(3, code).Text(4, std::string(1, l.direction)).Int(5, l.unit).Run();
        // Opened at yesterday's prices: the settlement for options, the close for the stock.
        const long long amount = static_cast<long long>(l.unit) * p.lots;
        // Option prices are per share, hence the multiplier: 4 contracts at 0.05 come to 2000.
        // Stock amounts are shares already, so 20000 at 3.0 is 60000.
        const double money =
            l.option != nullptr ? amount * l.option->settle * l.option->multiplier : amount * u.close;
        // Options cost 1.7 a contract. Stock costs 0.03% with a minimum of 5: 60000 gives 18,
        // while 6000 would give 1.8 and is raised to 5.
        const double fee = l.option != nullptr ? 1.7 * static_cast<double>(amount) : std::max(5.0, money * 0.0003);
        const bool buy = l.direction == '1';
        // A long position (and stock) is booked as bought: amount, money paid and fee on the buy side.
        // A short position is booked from the holder's cash: its opening sale is a negative buy
        // balance (the premium taken in) and a negative buy fee (the close monitor subtracts a short's
        // fee), with nothing on the sale side until it is bought back. The close monitor then shows a
        // short opened for X and marked at Y with a float profit of X - Y less the fee.
        ok = ok && position.Int(1, instance_id)
                       .Text(2, l.option != nullptr ? OptionInterCode(*l.option) : u.layout.code)
                       .Text(3, buy ? "1" : "2")
                       .Int(4, amount)
                       .Int(5, buy ? amount : 0)
                       .Int(6, 0)
                       .Real(7, buy ? money : -money)
                       .Real(8, 0.0)
                       .Real(9, buy ? fee : -fee)
                       .Real(10, 0.0)
                       .Run();
      }
    }
  }
  if (!ok) {
    *error = std::string("writing the trading database failed: ") + sqlite3_errmsg(db.get());
    return -1;
  }
  if (!Exec(db.get(), "COMMIT", error)) return -1;
  // SetSqliteUser is given the path, not this handle, so the connection is closed first. If adding
  // a login fails, -1 is returned but the committed rows stay in the file.
  db.reset();
  if (dbgate::SetSqliteUser(db_path, logins.limited_user, logins.limited_password, 'L', dbgate::kDefaultIterations,
                            *error) != 0 ||
      dbgate::SetSqliteUser(db_path, logins.privileged_user, logins.privileged_password, 'P',
                            dbgate::kDefaultIterations, *error) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace arbihost

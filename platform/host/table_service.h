// The host's in-memory table service, function 5016: the Greeks, theoretical and last price of one
// contract, from the option board, the live quote table and Black-Scholes (theory price and Greeks
// at the volatility implied by the option's market price).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/host.h"
#include "platform/quotelink/quote_record.h"
#include "platform/vantix/board_csv.h"

namespace hostkit {

inline constexpr int kTableServiceFunctionNo = 5016;

// A security of the trading database by inter code.
struct SecurityRecord {
  int market = 0;               // first character of c_market_no
  std::string report_code;
  bool has_option_property = false;
};

// The answer's figures. Theta is per calendar day; Vega and Rho are per 1% move of volatility and
// rate; last price is the level-0 price of the quote.
struct TableFigures {
  double delta = 0.0, gamma = 0.0, theta = 0.0, vega = 0.0, rho = 0.0;
  double theory_price = 0.0, last_price = 0.0;
  double implied_volatility = 0.0;  // the volatility the Greeks are taken at; 0 when none
};

struct TableResult {
  TableFigures figures;
  std::string warning;  // empty when the figures are real; else why they are zero
};

class TableService {
 public:
  using SecurityLookup = std::function<std::optional<SecurityRecord>(const std::string& inter_code)>;
  using QuoteLookup = std::function<bool(int market, const std::string& code, quotelink::QuoteUpdate* out)>;
  using Today = std::function<int()>;  // YYYYMMDD

  // `securities` may be empty (then only board contract codes are known).
  TableService(std::vector<vantix::BoardRow> board, SecurityLookup securities, QuoteLookup quotes, double rate,
               Today today);
  TableService(const TableService&) = delete;
  TableService& operator=(const TableService&) = delete;

  // The figures of `inter_code`. A stock (no option property) is Delta 1 with its last price as the
  // theory price; an unknown contract or an option without a usable quote gives zeros (an option
  // keeps a quoted last price) and a warning. Any thread may call it.
  TableResult Evaluate(const std::string& inter_code) const;

  // Serves one 5016 message: reads "intercode" and "risk_type" from item 8, answers item 7 = 0 and
  // item 8 = one row of en_delta .. en_last_price, en_implied_volatility; a request pack that cannot be read answers -1.
  // Warnings go to `log` at Warn level. Always 0 (the answer is delivered).
  int Handle(IMessage& request, IMessage& answer, IPackService& packs, ILogService* log) const;

 private:
  const vantix::BoardRow* FindBoardRow(int market, const std::string& code) const;
  TableResult EvaluateOption(const vantix::BoardRow& row, int market) const;

  // Constant after construction.
  std::vector<vantix::BoardRow> board_;
  std::unordered_multimap<std::string, size_t> by_code_;  // stock_code -> index in board_
  SecurityLookup securities_;
  QuoteLookup quotes_;
  double rate_;
  Today today_;
};

struct TableServiceSettings {
  std::string board_path;        // option-board.csv
  std::string quote_table_path;  // quote-table.bin (opened on first use, retried until it opens)
  std::string database_path;     // SQLite trading database, opened read-only; empty: none
  TableService::SecurityLookup securities;  // when set, used instead of database_path
  double risk_free_rate = 0.02;
};

// `config_path`'s db/dbname text; empty when the file cannot be read or has none.
std::string DbnameFromConfig(const std::string& config_path);
// The SQLite path of `config_path`'s db/dbname when it reads "sqlite:PATH" (PATH relative to the
// working directory); empty otherwise or when the file cannot be read.
std::string SqlitePathFromConfig(const std::string& config_path);

// Builds the service over the files of `settings`. Null with *error set when the board cannot be
// read; a missing database leaves only board codes known (noted in *warning).
std::shared_ptr<TableService> OpenTableService(const TableServiceSettings& settings, std::string* error,
                                               std::string* warning);

// Registers `service` as function 5016 of `host`.
void RegisterTableService(Host& host, std::shared_ptr<const TableService> service);

// arbi-host's start-up step: builds the service over the working directory's option-board.csv
// (VANTIX_BOARD), quote-table.bin (QUOTELINK_TABLE) and the trading database of if-config.xml,
// reached through libdbgate.so with the plug-in's login (any backend dbgate serves; `library_dir`
// is where the plug-in finds libdbgate.so when $ARBI_LIB_DIR is unset), registers it and logs what it
// opened (Info) or lacks (Warn/Error). 0, or -1 when the board cannot be read (5016 then stays
// unregistered and its callers get "service call failed").
int InstallTableService(Host& host, double risk_free_rate, const std::string& library_dir = "");

}  // namespace hostkit

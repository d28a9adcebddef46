/*
 * Answers a request for one contract's delta and other figures from three sources: the board read
 * at start, a security master and the live quote table. OpenTableService ties these together as
 * lookup functions, and InstallTableService does so with the default paths and registers the
 * service with the host. For each request Handle unpacks the code, Evaluate tells a stock from an
 * option, and EvaluateOption works back from the market price to a volatility and prices with it.
 * Requests only read the board; the quote reader and the SQLite connection are shared between
 * calls, each under its own mutex.
 */
#include "platform/host/table_service.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <rapidxml.hpp>

#include "platform/host/black_scholes.h"
#include "platform/host/dbgate_securities.h"
#include "arbi/host_ptr.h"
#include "platform/quotelink/quote_table.h"
#include "port/clock.h"
#include "port/settings_file.h"
#include "port/mutex.h"

namespace hostkit {
namespace {

// The market number is the character code of the text's first byte, so "1" gives 49, not 1. Empty
// text gives 0, which FindBoardRow takes as any market.
int MarketOf(const std::string& text) { return text.empty() ? 0 : static_cast<unsigned char>(text[0]); }

// Calendar days from `from` to `to`, both YYYYMMDD; empty when either is not a date.
std::optional<int> DaysBetween(int from, int to) {
  using namespace std::chrono;
  // Splits the digits: 20240315 gives year 2024, month 3, day 15. Nothing is checked until ok()
  // below, which turns down dates such as 20240230.
  const year_month_day a{year{from / 10000}, month{static_cast<unsigned>(from / 100 % 100)},
                         day{static_cast<unsigned>(from % 100)}};
  const year_month_day b{year{to / 10000}, month{static_cast<unsigned>(to / 100 % 100)},
                         day{static_cast<unsigned>(to % 100)}};
  if (!a.ok() || !b.ok()) return std::nullopt;
  // Going through sys_days gets month lengths and leap years right: 20240228 to 20240301 is 2
  // days. The result is negative when `to` lies before `from`.
  return static_cast<int>((sys_days{b} - sys_days{a}).count());
}

int TodayFromClock() {
  const std::tm now = port::LocalTimeNow();
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return (now.tm_year + 1900) * 10000 + (now.tm_mon + 1) * 100 + now.tm_mday;
}

// The market price the volatility is implied from: the mid of best bid and ask, or the last price
// when one side is empty.
double MarketPrice(const quotelink::QuoteUpdate& q) {
  // Both sides must be above zero: with a bid of 0.10 and no ask, half the sum would be 0.05, far
  // below the market. A bid of 0.10 and an ask of 0.12 give 0.11.
  if (q.bid[0] > 0.0 && q.ask[0] > 0.0) return 0.5 * (q.bid[0] + q.ask[0]);
  return q.last;
}

void WriteLine(ILogService* log, int level, const std::string& text) {
  if (log == nullptr) return;
  ILogMessage* message = log->NewMessage();
  if (message == nullptr) return;
  message->SetText(text.c_str());
  log->Write(0, level, message);
  message->Release();
}

void WriteWarn(ILogService* log, const std::string& text) { WriteLine(log, 2, text); }

// Read-only lookups in the trading database's security master, one statement at a time.
class SqliteSecurities {
 public:
  // Returns null with `error` set on failure. SQLite can hand out a handle even when opening
  // fails, so the message is read from it first and the handle is then closed; closing a null
  // handle does nothing.
  static std::shared_ptr<SqliteSecurities> Open(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *error = "cannot open trading database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close(db);
      return nullptr;
    }
    return std::shared_ptr<SqliteSecurities>(new SqliteSecurities(db));
  }
  ~SqliteSecurities() { sqlite3_close(db_); }
  SqliteSecurities(const SqliteSecurities&) = delete;
  SqliteSecurities& operator=(const SqliteSecurities&) = delete;

  // Empty both when the code has no row and when the statement cannot be prepared or run, so a
  // caller cannot tell the two apart.
  std::optional<SecurityRecord> Find(const std::string& inter_code) {
    // The left join keeps securities without an option property row; their third column is then
    // NULL, which is how a stock is told from an option below.
    static const char* const kSql =
        "select S.c_market_no, S.vc_report_code, G.vc_inter_code from tstockinfo S "
        "left join toptionproperty G on S.vc_inter_code = G.vc_inter_code where S.vc_inter_code = ?1";
    port::MutexLock lock(mutex_);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, kSql, -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
    std::optional<SecurityRecord> found;
    sqlite3_bind_text(statement, 1, inter_code.data(), static_cast<int>(inter_code.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // The column pointers belong to the statement and die with sqlite3_finalize, so their
      // contents are copied into the record before it.
      SecurityRecord record;
      const auto* market = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      record.market = market != nullptr ? static_cast<unsigned char>(market[0]) : 0;
      record.report_code = code != nullptr ? code : "";
      record.has_option_property = sqlite3_column_type(statement, 2) != SQLITE_NULL;
      found = record;
    }
    sqlite3_finalize(statement);
    return found;
  }

 private:
  explicit SqliteSecurities(sqlite3* db) : db_(db) {}
  port::Mutex mutex_;
  sqlite3* db_ ARBI_GUARDED_BY(mutex_);
};

// The quote table, opened on first use and again until it opens (the feed may start later); looked
// at again every 200 ms and mapped anew when the file was replaced, shrunk or overwritten.
class LazyQuotes {
 public:
  explicit LazyQuotes(std::string path) : path_(std::move(path)) {}
  bool Read(int market, const std::string& code, quotelink::QuoteUpdate* out) {
    // The reader is used after Reader has released the mutex, so reads do not hold each other up.
    // This relies on an old reader staying in retired_ and not being destroyed.
    const quotelink::QuoteTableReader* reader = Reader();
    if (reader == nullptr) return false;
    alignas(8) unsigned char image[quotelink::kRecordSize];
    if (!reader->Read(market, code.c_str(), image)) return false;
    *out = quotelink::DecodeRecord(image);
    return true;
  }

 private:
  const quotelink::QuoteTableReader* Reader() {
    port::MutexLock lock(mutex_);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Only an open reader is spared the check for 200 ms. While there is none, each call tries to
    // open the file again.
    if (reader_ != nullptr && now < next_check_ms_) return reader_.get();
    next_check_ms_ = now + 200;
    std::string why;
    if (reader_ != nullptr && reader_->StillAt(path_) && reader_->Intact(&why)) return reader_.get();
    // Another call may still read the old mapping: it is kept, not unmapped.
    if (reader_ != nullptr) retired_.push_back(std::move(reader_));
    std::string error;
    // When the file cannot be opened, reader_ is null and Read returns false, which the service
    // reports as a missing quote; the next call tries again.
    reader_ = quotelink::QuoteTableReader::Open(path_, &error);
    return reader_.get();
  }
  const std::string path_;
  port::Mutex mutex_;
  std::unique_ptr<quotelink::QuoteTableReader> reader_ ARBI_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<quotelink::QuoteTableReader>> retired_ ARBI_GUARDED_BY(mutex_);
  int64_t next_check_ms_ ARBI_GUARDED_BY(mutex_) = 0;
};

}  // namespace

TableService::TableService(std::vector<vantix::BoardRow> board, SecurityLookup securities, QuoteLookup quotes,
                           double rate, Today today)
    : board_(std::move(board)),
      securities_(std::move(securities)),
      quotes_(std::move(quotes)),
      rate_(rate),
      today_(today ? std::move(today) : Today(TodayFromClock)) {
  // The index holds positions in board_, so rows must not be moved, added or removed after this.
  for (size_t i = 0; i < board_.size(); ++i) by_code_.emplace(board_[i].stock_code, i);
}

// Finds the row of `code` on `market`, where 0 accepts any market; null when there is none. The
// pointer leads into board_ and is valid as long as the service.
const vantix::BoardRow* TableService::FindBoardRow(int market, const std::string& code) const {
  const vantix::BoardRow* found = nullptr;
  // Rows of equal code are not assumed to come out in board order. All of them lie in one vector,
  // so the lower address is the earlier row.
  const auto [begin, end] = by_code_.equal_range(code);
  for (auto it = begin; it != end; ++it) {
    const vantix::BoardRow& row = board_[it->second];
    // The first listed row wins when a code appears twice.
    if ((market == 0 || MarketOf(row.market_no) == market) && (found == nullptr || &row < found)) found = &row;
  }
  return found;
}

// Three outcomes: a code unknown to the security master is tried as a board code, a security
// without option property is treated as a stock, and the rest are looked up on the board as
// options. Problems are told in `warning`, and the result is still returned.
TableResult TableService::Evaluate(const std::string& inter_code) const {
  TableResult result;
  if (inter_code.empty()) {
    result.warning = "table service 5016: request without intercode";
    return result;
  }
  // With no lookup given, every code counts as unknown and goes the way of the board codes.
  std::optional<SecurityRecord> security = securities_ ? securities_(inter_code) : std::nullopt;
  if (!security) {
    // Not in the security master: the inter code may be the contract code itself.
    if (const vantix::BoardRow* row = FindBoardRow(0, inter_code)) return EvaluateOption(*row, MarketOf(row->market_no));
    result.warning = "table service 5016: unknown contract " + inter_code;
    return result;
  }
  if (!security->has_option_property) {
    // Set before the quote is read, so a stock has a delta of 1 even when its quote is missing.
    // Its theory price is simply its last price.
    result.figures.delta = 1.0;
    quotelink::QuoteUpdate quote;
    if (quotes_ && quotes_(security->market, security->report_code, &quote) && quote.last > 0.0) {
      result.figures.last_price = quote.last;
      result.figures.theory_price = quote.last;
    } else {
      result.warning = "table service 5016: no quote for stock " + security->report_code;
    }
    return result;
  }
  // The board is keyed by the exchange's report code, not the inter code of the request, so the
  // record's market and report code are used here.
  const vantix::BoardRow* row = FindBoardRow(security->market, security->report_code);
  if (row == nullptr) {
    result.warning = "table service 5016: option " + inter_code + " (" + security->report_code + ") is not on the board";
    return result;
  }
  return EvaluateOption(*row, security->market);
}

// Fills the result step by step and leaves at the first obstacle with a warning. What was set
// before stays: an expired option with a quote still returns its last price.
TableResult TableService::EvaluateOption(const vantix::BoardRow& row, int market) const {
  TableResult result;
  const std::string name = "table service 5016: option " + row.stock_code;
  quotelink::QuoteUpdate quote;
  // An empty quotes_ leaves here, so the call for the underlying further down needs no test of its
  // own.
  if (!quotes_ || !quotes_(market, row.stock_code, &quote)) {
    result.warning = name + " has no quote";
    return result;
  }
  if (quote.last > 0.0) result.figures.last_price = quote.last;
  quotelink::QuoteUpdate underlying;
  const int underlying_market = market;  // stock options trade on their underlying's exchange
  double spot = 0.0;
  // The order is the reverse of the option's own price: the last trade comes first, and the mid of
  // bid and ask only when there is none. Without a usable quote the spot is not positive and is
  // turned down below.
  if (quotes_(underlying_market, row.target_report_code, &underlying)) spot = underlying.last > 0.0 ? underlying.last : MarketPrice(underlying);
  const std::optional<int> days = DaysBetween(today_(), row.exercise_date);
  // Zero days is accepted, since the option still trades on its exercise day; only a day already
  // past is refused.
  if (!days || *days < 0) {
    result.warning = name + " has expired or has no valid exercise date";
    return result;
  }
  arbihost::BlackScholesInputs inputs;
  // Every warrant_type other than "2" is priced as a call.
  inputs.kind = row.warrant_type == "2" ? arbihost::OptionKind::kPut : arbihost::OptionKind::kCall;
  inputs.spot = spot;
  inputs.strike = row.exercise_price;
  inputs.rate = rate_;
  // On its exercise day an option still trades for the day: count at least one day.
  inputs.years = std::max(*days, 1) / 365.0;
  if (spot <= 0.0) {
    result.warning = name + ": underlying " + row.target_report_code + " has no price";
    return result;
  }
  const double price = MarketPrice(quote);
  const std::optional<double> vol = ImpliedVolatility(inputs, price);
  // Either step may yield nothing, and both cases end in the same warning. The figures are copied
  // only after both succeeded, so the result never mixes a volatility with missing greeks.
  const std::optional<arbihost::OptionFigures> figures = vol ? PriceOption(inputs, *vol) : std::nullopt;
  if (!figures) {
    std::ostringstream text;
    text << name << ": no implied volatility for price " << price;
    result.warning = text.str();
    return result;
  }
  result.figures.delta = figures->delta;
  result.figures.gamma = figures->gamma;
  result.figures.theta = figures->theta;
  result.figures.vega = figures->vega;
  result.figures.rho = figures->rho;
  result.figures.theory_price = figures->theory_price;
  result.figures.implied_volatility = *vol;
  return result;
}

// The request's pack is in item 8; the answer has its status in item 7 and its pack in item 8.
// Status -1 means the request could not be read or no packer was to be had. A contract that cannot
// be evaluated still gets status 0 with the figures there are, and the reason goes to the log. The
// return value is 0 in each case.
int TableService::Handle(IMessage& request, IMessage& answer, IPackService& packs, ILogService* log) const {
  int length = 0;
  const void* bytes = request.GetItem(8)->GetRawData(&length);
  arbi::HostPtr<UnpackerInterface> in(bytes != nullptr && length > 0 ? packs.GetUnPacker(bytes, length) : nullptr);
  if (in == nullptr) {
    WriteWarn(log, "table service 5016: unreadable request");
    answer.GetItem(7)->SetInt(-1);
    return 0;
  }
  const char* code = in->GetStr("intercode");
  // A missing intercode field becomes an empty code, which Evaluate answers with a warning.
  const TableResult result = Evaluate(code != nullptr ? code : "");
  if (!result.warning.empty()) WriteWarn(log, result.warning);

  arbi::HostPtr<PackerInterface> out(packs.GetPacker(2));
  if (out == nullptr) {
    answer.GetItem(7)->SetInt(-1);
    return 0;
  }
  out->BeginPack();
  // Values are added by position, so this list and the list of figures below must keep the same
  // order and length. A name added here alone would shift or cut short the row.
  static const char* const kNames[] = {"en_delta",        "en_gamma",      "en_theta",
                                       "en_vega",         "en_rho",        "en_theory_price",
                                       "en_last_price",   "en_implied_volatility"};
  for (const char* name : kNames) out->AddField(name, 'D', 255, 4);
  const TableFigures& f = result.figures;
  for (double value : {f.delta, f.gamma, f.theta, f.vega, f.rho, f.theory_price, f.last_price, f.implied_volatility}) {
    out->AddDouble(value);
  }
  out->EndPack();
  answer.GetItem(7)->SetInt(0);
  answer.GetItem(8)->SetRawData(out->GetPackBuf(), out->GetPackLen());
  return 0;
}

// Returns the text of the root's db/dbname element. An unreadable file, bad XML and a missing
// element all give an empty string, so callers see them as no database configured.
std::string DbnameFromConfig(const std::string& config_path) {
  std::vector<char> text;
  std::string why;
  if (!port::ReadSettingsFile(config_path, &text, &why)) return {};  // size and depth checked first
  // rapidxml parses zero-terminated text and writes into it in place, so it needs this ending and
  // a buffer of its own.
  text.push_back('\0');
  try {
    rapidxml::xml_document<> doc;
    doc.parse<0>(text.data());
    const rapidxml::xml_node<>* root = doc.first_node();
    const rapidxml::xml_node<>* db = root != nullptr ? root->first_node("db") : nullptr;
    const rapidxml::xml_node<>* name = db != nullptr ? db->first_node("dbname") : nullptr;
    // The node's value points into `text`, so it is copied out before the buffer goes.
    return name == nullptr ? std::string() : std::string(name->value(), name->value_size());
  } catch (const std::exception&) {
    return {};
  }
}

std::string SqlitePathFromConfig(const std::string& config_path) {
  const std::string value = DbnameFromConfig(config_path);
  const std::string prefix = "sqlite:";
  // "sqlite:/data/t.db" gives "/data/t.db"; a value with another prefix, or one shorter than the
  // prefix, gives an empty path.
  return value.compare(0, prefix.size(), prefix) == 0 ? value.substr(prefix.size()) : std::string();
}

// Only the board is required: without it the result is null and `error` is set. A database that is
// missing or will not open sets `warning`, and the service runs on board codes alone.
std::shared_ptr<TableService> OpenTableService(const TableServiceSettings& settings, std::string* error,
                                               std::string* warning) {
  vantix::BoardReadResult board = vantix::ReadBoard(settings.board_path, "");
  if (!board.ok) {
    *error = "table service 5016: " + board.error;
    return nullptr;
  }
  TableService::SecurityLookup securities = settings.securities;
  // A lookup from the caller wins over database_path, which is then not opened.
  if (securities) {
    // given by the caller
  } else if (!settings.database_path.empty()) {
    std::string open_error;
    std::shared_ptr<SqliteSecurities> db = SqliteSecurities::Open(settings.database_path, &open_error);
    if (db != nullptr) {
      // The lookup holds the connection by shared pointer, so the database stays open as long as
      // the lookup exists.
      securities = [db](const std::string& code) { return db->Find(code); };
    } else {
      *warning = "table service 5016: " + open_error + "; only board contract codes are known";
    }
  } else {
    *warning = "table service 5016: no trading database configured; only board contract codes are known";
  }
  // The file is not touched here, so a quote table that does not exist yet is no error at start.
  auto quotes = std::make_shared<LazyQuotes>(settings.quote_table_path);
  return std::make_shared<TableService>(
      std::move(board.rows), std::move(securities),
      [quotes](int market, const std::string& code, quotelink::QuoteUpdate* out) {
        return quotes->Read(market, code, out);
      },
      settings.risk_free_rate, nullptr);
}

// The handler shares ownership of the service but holds the host by plain pointer, so it must not
// be called after the host is gone.
void RegisterTableService(Host& host, std::shared_ptr<const TableService> service) {
  Host* owner = &host;
  host.RegisterService(kTableServiceFunctionNo, [owner, service](IMessage& request, IMessage& answer) {
    return service->Handle(request, answer, owner->pack_service(), &owner->log());
  });
}

int InstallTableService(Host& host, double risk_free_rate, const std::string& library_dir) {
  TableServiceSettings settings;
  settings.board_path = vantix::DefaultBoardPath();
  settings.quote_table_path = quotelink::DefaultTablePath();
  settings.risk_free_rate = risk_free_rate;
  std::string error, warning;
  std::shared_ptr<TableService> service;
  // Any non-empty dbname counts, not just one with the "sqlite:" prefix.
  const bool has_database = !DbnameFromConfig("if-config.xml").empty();
  if (has_database) {
    // The plug-in's database, whatever its backend, through the library and login the plug-in uses.
    auto securities = std::make_shared<DbgateSecurities>("if-config.xml", library_dir);
    ILogService* log = &host.log();
    // The last failure logged, so that a lasting one is logged once.
    struct LastError {
      port::Mutex mutex;
      std::string text ARBI_GUARDED_BY(mutex);
    };
    // Shared by pointer, so that copies of the lookup function compare against the same last text.
    auto last_error = std::make_shared<LastError>();
    settings.securities = [securities, log, last_error](const std::string& code) {
      std::string why;
      std::optional<SecurityRecord> found = securities->Find(code, &why);
      if (!why.empty()) {
        port::MutexLock lock(last_error->mutex);
        // Failures A, A, B write two lines, one for A and one for B.
        if (why != last_error->text) WriteLine(log, 3, "table service 5016: trading database: " + why);
        last_error->text = why;
      }
      return found;
    };
  }
  service = OpenTableService(settings, &error, &warning);
  // Leaves before anything is registered, so a failed install adds no handler to the host.
  if (service == nullptr) {
    WriteLine(&host.log(), 3, error);
    return -1;
  }
  if (!has_database) warning = "table service 5016: no trading database configured; only board contract codes are known";
  if (!warning.empty()) WriteWarn(&host.log(), warning);
  std::ostringstream text;
  text << "table service 5016: board " << settings.board_path << ", quotes " << settings.quote_table_path
       << ", database " << (has_database ? "of if-config.xml through libdbgate.so" : "(none)")
       << ", risk-free rate " << risk_free_rate;
  WriteLine(&host.log(), 1, text.str());
  RegisterTableService(host, std::move(service));
  return 0;
}

}  // namespace hostkit

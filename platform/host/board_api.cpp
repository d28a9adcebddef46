/*
 * Turns a query over the option board into a JSON answer, and supplies that answer with live data.
 * The pure part filters, sorts and formats rows, reaching quotes and figures only through the two
 * lookups it is given. The endpoint binds those lookups to the quote table and to a call through
 * the host, and caches the board and the table reader under one mutex. Callers get shared pointers
 * to both, so the lock is not held while an answer is built or a quote is read, and a replaced
 * board lives on until its last user is done.
 */
#include "platform/host/board_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/host/table_service.h"
#include "port/int_text.h"
#include "port/mutex.h"

namespace arbihost {

namespace {

using nlohmann::json;

// The market number is the character code of the first letter, so "1" gives 49 and not 1. The cast
// keeps bytes above 127 from turning negative.
int MarketOf(const std::string& text) { return text.empty() ? 0 : static_cast<unsigned char>(text[0]); }

// JSON has no NaN or infinity, so such values are sent as null.
json Number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The first value of `name`; empty when absent.
std::string Param(const std::multimap<std::string, std::string>& query, const std::string& name) {
  const auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

// Admitting only letters and digits refuses text such as "../510050" before it is compared or
// echoed in an error. The unsigned char parameter matters because isalnum is undefined for
// negative values.
bool IsCode(const std::string& text) {
  return !text.empty() && text.size() <= 16 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// YYYYMM with a month 01..12; 0 when it is not one.
int ParseMonth(const std::string& text) {
  // Checking length and digits first rules out signs and spaces, and six digits cannot overflow
  // the 32-bit number parsed below.
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return 0;
  }
  int32_t month = 0;
  if (!port::ParseWholeInt(text, &month)) return 0;
  // 202702 leaves 2 and passes; 202713 leaves 13 and gives 0. The year is not checked.
  return month % 100 >= 1 && month % 100 <= 12 ? month : 0;
}

WebAnswer Json(int status, const json& body) {
  // Without the replace handler, dump throws on text that is not valid UTF-8; here the bad bytes
  // are substituted and the answer still goes out.
  return {status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"};
}

json QuoteJson(const BoardQuoteLookup& lookup, int market, const std::string& code) {
  quotelink::QuoteUpdate q;
  // A missing quote is null as a whole, so a client can tell it from a quote whose prices are
  // zero.
  if (!lookup || !lookup(market, code, &q)) return nullptr;
  return json{{"last", Number(q.last)},           {"bid", Number(q.bid[0])},
              {"ask", Number(q.ask[0])},          {"bid_volume", q.bid_volume[0]},
              {"ask_volume", q.ask_volume[0]}};
}

// The multiplier most contracts of an underlying have; contracts with another one are adjusted.
int CommonMultiplier(const std::vector<const vantix::BoardRow*>& rows) {
  std::map<int, int> counts;
  for (const vantix::BoardRow* row : rows) ++counts[row->multiplier_unit];
  int best = 0, seen = 0;
  // The map runs in ascending order and only a strictly larger count wins, so a tie goes to the
  // smaller multiplier. Four contracts of 10000 and one of 10265 give 10000.
  for (const auto& [multiplier, count] : counts) {
    if (count > seen) best = multiplier, seen = count;
  }
  return best;
}

}  // namespace

// Without an underlying it lists the underlyings and returns early. Otherwise it checks the form
// of both values (400), collects the underlying's rows, checks that the rows and the month exist
// (404), and only then sorts and formats. Parameters other than these two are ignored.
WebAnswer BoardAnswer(const std::vector<vantix::BoardRow>& board, const BoardQuoteLookup& quote,
                      const BoardFiguresLookup& figures, const std::multimap<std::string, std::string>& query) {
  const std::string underlying = Param(query, "underlying");
  const std::string month_text = Param(query, "month");
  if (underlying.empty()) {
    // Underlyings in board order, each with its months ascending.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::string, std::set<int>>> months;
    std::map<std::string, int> counts;
    for (const vantix::BoardRow& row : board) {
      // The market of an underlying is taken from its first row; try_emplace leaves the entry
      // alone for later rows.
      auto [it, added] = months.try_emplace(row.target_report_code, row.market_no, std::set<int>{});
      if (added) order.push_back(row.target_report_code);
      // Dates are YYYYMMDD numbers, so 20270224 / 100 is 202702. The set drops duplicates and
      // keeps the months ascending.
      it->second.second.insert(row.exercise_date / 100);
      ++counts[row.target_report_code];
    }
    json list = json::array();
    for (const std::string& code : order) {
      const auto& [market, set] = months[code];
      list.push_back({{"code", code},
                      {"market", market},
                      {"months", json(std::vector<int>(set.begin(), set.end()))},
                      {"contracts", counts[code]},
                      {"quote", QuoteJson(quote, MarketOf(market), code)}});
    }
    return Json(200, json{{"underlyings", list}});
  }
  if (!IsCode(underlying)) return JsonError(400, "underlying must be a security code (letters and digits)");
  const int month = month_text.empty() ? 0 : ParseMonth(month_text);
  if (!month_text.empty() && month == 0) return JsonError(400, "month must be YYYYMM");

  // These point into `board`, which must stay unchanged until the answer is built.
  std::vector<const vantix::BoardRow*> rows;
  for (const vantix::BoardRow& row : board) {
    if (row.target_report_code == underlying) rows.push_back(&row);
  }
  if (rows.empty()) return JsonError(404, "no contracts of underlying " + underlying + " on the board");
  // Counted over the underlying's rows of every month, before the month filter. A month holding
  // only adjusted contracts would otherwise count its own multiplier as the usual one.
  const int common = CommonMultiplier(rows);
  std::set<int> months;
  for (const vantix::BoardRow* row : rows) months.insert(row->exercise_date / 100);
  if (month != 0 && months.count(month) == 0) {
    return JsonError(404, "no contracts of " + underlying + " expiring in " + month_text);
  }
  // Type "1" sorts before "2", which puts the call ahead of the put at one strike. Rows equal in
  // all three keys keep their board order.
  std::stable_sort(rows.begin(), rows.end(), [](const vantix::BoardRow* a, const vantix::BoardRow* b) {
    if (a->exercise_date != b->exercise_date) return a->exercise_date < b->exercise_date;
    if (a->exercise_price != b->exercise_price) return a->exercise_price < b->exercise_price;
    return a->warrant_type < b->warrant_type;
  });

  json contracts = json::array();
  for (const vantix::BoardRow* row : rows) {
    if (month != 0 && row->exercise_date / 100 != month) continue;
    // Types "1" and "2" become C and P; another value passes through as it is.
    json c{{"code", row->stock_code},
           {"market", row->market_no},
           {"type", row->warrant_type == "1" ? "C" : row->warrant_type == "2" ? "P" : row->warrant_type},
           {"strike", Number(row->exercise_price)},
           {"expiry", row->exercise_date},
           {"multiplier", row->multiplier_unit},
           {"adjusted", row->multiplier_unit != common},
           {"fee_class", row->vc_target_type},
           {"quote", QuoteJson(quote, MarketOf(row->market_no), row->stock_code)}};
    // In this file's endpoint each figures lookup is a blocking call to the table service, so it
    // is made only when the rows are narrowed to one month. Without a month the three keys are
    // absent rather than null.
    if (month != 0) {
      const std::optional<ContractFigures> f = figures ? figures(*row) : std::nullopt;
      // An implied volatility of zero or less counts as not found, and then delta and the
      // theoretical price are null too, so their zeros are not taken for results.
      c["iv"] = f && f->implied_volatility > 0.0 ? Number(f->implied_volatility) : json(nullptr);
      c["delta"] = f && f->implied_volatility > 0.0 ? Number(f->delta) : json(nullptr);
      c["theory_price"] = f && f->implied_volatility > 0.0 ? Number(f->theory_price) : json(nullptr);
    }
    contracts.push_back(std::move(c));
  }
  // The 404 above guarantees at least one row here.
  const vantix::BoardRow& first = *rows.front();
  return Json(200, json{{"underlying",
                         {{"code", underlying},
                          {"market", first.market_no},
                          {"quote", QuoteJson(quote, MarketOf(first.market_no), underlying)}}},
                        {"months", json(std::vector<int>(months.begin(), months.end()))},
                        {"month", month == 0 ? json(nullptr) : json(month)},
                        {"common_multiplier", common},
                        {"contracts", contracts}});
}

// Sends one request and waits for its reply. A failed step, a nonzero item 7 in the reply or an
// empty body gives an empty result, which BoardAnswer shows as null figures instead of failing the
// whole answer.
std::optional<ContractFigures> FiguresFromTableService(hostkit::Host& host, const vantix::BoardRow& contract) {
  arbi::HostPtr<PackerInterface> request_pack =
      host.NewRequest({{"intercode", 'S', contract.stock_code}, {"risk_type", 'I', "1"}});
  if (request_pack == nullptr) return std::nullopt;
  arbi::HostPtr<IMessage> request(host.message_factory().GetMessage());
  if (request == nullptr) return std::nullopt;
  request->GetItem(3)->SetInt(0);
  request->GetItem(5)->SetInt(hostkit::kTableServiceFunctionNo);
  request->GetItem(8)->SetRawData(request_pack->GetPackBuf(), request_pack->GetPackLen());
  IMessage* raw_answer = nullptr;
  if (host.Send(request.get(), &raw_answer, 5000) != 0 || raw_answer == nullptr) return std::nullopt;
  // Wrapped before the checks below, so their early returns need no cleanup of their own.
  arbi::HostPtr<IMessage> answer(raw_answer);
  if (answer->GetItem(7)->GetInt() != 0) return std::nullopt;
  int length = 0;
  const void* bytes = answer->GetItem(8)->GetRawData(&length);
  if (bytes == nullptr || length <= 0) return std::nullopt;
  // Declared after `answer` and so destroyed before it; the bytes it reads came from that message.
  arbi::HostPtr<UnpackerInterface> in(host.pack_service().GetUnPacker(bytes, length));
  if (in == nullptr) return std::nullopt;
  ContractFigures f;
  f.implied_volatility = in->GetDouble("en_implied_volatility");
  f.delta = in->GetDouble("en_delta");
  f.theory_price = in->GetDouble("en_theory_price");
  return f;
}

BoardEndpoint::BoardEndpoint(hostkit::Host& host, std::string board_path, std::string quote_table_path)
    : host_(host), board_path_(std::move(board_path)), quote_table_path_(std::move(quote_table_path)) {}

std::shared_ptr<const std::vector<vantix::BoardRow>> BoardEndpoint::Board(std::string* error) {
  struct stat info {};
  // Modification time in nanoseconds plus size, or -1 when the file cannot be examined. It is
  // taken before the read, so a file replaced in between shows a different stamp on the next call
  // and is read again.
  const long long stamp =
      ::stat(board_path_.c_str(), &info) == 0 ? static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                                                    info.st_mtim.tv_nsec + info.st_size
                                              : -1;
  // Held during the read as well, so threads that arrive together wait for one read instead of
  // each doing their own.
  port::MutexLock lock(mutex_);
  if (board_ == nullptr || stamp != board_stamp_) {
    vantix::BoardReadResult read = vantix::ReadBoard(board_path_, "");
    if (!read.ok) {
      *error = read.error;
      // The stamp is left as it was, so the next call tries the file again. `error` may be set
      // although a board is returned; callers must test the pointer.
      return board_;  // the last good board, if any
    }
    board_ = std::make_shared<const std::vector<vantix::BoardRow>>(std::move(read.rows));
    board_stamp_ = stamp;
  }
  return board_;
}

// Looks up one record, opening the table when needed. False means that the table could not be
// opened or the read failed.
bool BoardEndpoint::Quote(int market, const std::string& code, quotelink::QuoteUpdate* out) {
  std::shared_ptr<const quotelink::QuoteTableReader> reader;
  {
    port::MutexLock lock(mutex_);
    // A table recreated at the path is a different file from the one held open, so the old reader
    // is dropped and a new one opened. If that fails, quotes_ stays empty and the next quote tries
    // again.
    if (quotes_ != nullptr && !quotes_->StillAt(quote_table_path_)) quotes_.reset();
    if (quotes_ == nullptr) {
      std::string error;
      quotes_ = quotelink::QuoteTableReader::Open(quote_table_path_, &error);
    }
    // This copy keeps the reader alive after the lock is released, even if another thread resets
    // quotes_ during the read.
    reader = quotes_;
  }
  if (reader == nullptr) return false;
  alignas(8) unsigned char image[quotelink::kRecordSize];
  if (!reader->Read(market, code.c_str(), image)) return false;
  *out = quotelink::DecodeRecord(image);
  return true;
}

// Holds its own reference to the board throughout, so a reload by another thread cannot free the
// rows in use. The 503 occurs only when no board was ever read; later read failures are answered
// from the last good one.
WebAnswer BoardEndpoint::Answer(const std::multimap<std::string, std::string>& query) {
  std::string error;
  const std::shared_ptr<const std::vector<vantix::BoardRow>> board = Board(&error);
  if (board == nullptr) return JsonError(503, "the option board cannot be read: " + error);
  // The lambdas capture `this`, which is enough because BoardAnswer uses them only during this
  // call.
  return BoardAnswer(
      *board, [this](int market, const std::string& code, quotelink::QuoteUpdate* out) { return Quote(market, code, out); },
      [this](const vantix::BoardRow& row) { return FiguresFromTableService(host_, row); }, query);
}

}  // namespace arbihost

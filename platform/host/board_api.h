// GET /api/board: the option board for the dashboard's T-board and its leg details.
//   (no underlying)            the underlyings with their expiry months
//   underlying=CODE            every contract of CODE with its level-1 quote
//   underlying=CODE&month=YYYYMM  that month's contracts, also with implied volatility, Delta and
//                              theoretical price from the host's table service 5016
// Answers JSON; 400 for a malformed value, 404 for an unknown underlying or month.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/web_answer.h"
#include "platform/quotelink/quote_record.h"
#include "platform/quotelink/quote_table.h"
#include "platform/vantix/board_csv.h"
#include "port/mutex.h"

namespace arbihost {

struct ContractFigures {
  double implied_volatility = 0.0;  // annual, as a fraction
  double delta = 0.0;
  double theory_price = 0.0;
};

using BoardQuoteLookup = std::function<bool(int market, const std::string& code, quotelink::QuoteUpdate* out)>;
// Empty when the service has no figures for the contract.
using BoardFiguresLookup = std::function<std::optional<ContractFigures>(const vantix::BoardRow& contract)>;

// The answer to `query` over `board`. A pure function of its inputs; `figures` is only called for
// the contracts of the one month asked for.
WebAnswer BoardAnswer(const std::vector<vantix::BoardRow>& board, const BoardQuoteLookup& quote,
                      const BoardFiguresLookup& figures, const std::multimap<std::string, std::string>& query);

// Figures of one contract by a 5016 call through `host` (intercode = the contract code).
std::optional<ContractFigures> FiguresFromTableService(hostkit::Host& host, const vantix::BoardRow& contract);

// The board endpoint over the working directory's files: the board (read again when the file
// changes), the quote table (opened on first use and again after it was recreated) and 5016.
class BoardEndpoint {
 public:
  BoardEndpoint(hostkit::Host& host, std::string board_path, std::string quote_table_path);
  BoardEndpoint(const BoardEndpoint&) = delete;
  BoardEndpoint& operator=(const BoardEndpoint&) = delete;

  // Any thread may call it.
  WebAnswer Answer(const std::multimap<std::string, std::string>& query);

 private:
  std::shared_ptr<const std::vector<vantix::BoardRow>> Board(std::string* error);
  bool Quote(int market, const std::string& code, quotelink::QuoteUpdate* out);

  hostkit::Host& host_;
  const std::string board_path_;
  const std::string quote_table_path_;

  port::Mutex mutex_;
  std::shared_ptr<const std::vector<vantix::BoardRow>> board_ ARBI_GUARDED_BY(mutex_);
  long long board_stamp_ ARBI_GUARDED_BY(mutex_) = -1;
  std::shared_ptr<const quotelink::QuoteTableReader> quotes_ ARBI_GUARDED_BY(mutex_);
};

}  // namespace arbihost

// A model option market for tools and demonstrations: ETF underlyings with their listed months,
// strikes and adjusted contracts, Black-Scholes values on a volatility smile, and five-level books
// on the exchange ticks. Shared by make_board, arbi-host demo-data and quote-feed simulate.
// Deterministic for a seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/quotelink/quote_record.h"

namespace boardmodel {

inline constexpr double kOptionTick = 0.0001;
inline constexpr double kUnderlyingTick = 0.001;
inline constexpr double kRate = 0.02;
// The demonstration market (demo-data, quote-feed simulate) prices at a zero rate, so that the
// riskless structures (conversions, boxes, rolls) carry no interest that the undiscounted bounds of
// the scanners would report as an edge: it shows only the mispricings it makes, a few at a time.
inline constexpr double kDemoRate = 0.0;
// How far below its model value the demonstration prices a mispriced contract, in option ticks. The
// books' spreads take 4 to 16 ticks of it in a four-leg box or roll, so what a desk could capture is
// a few ticks, or nothing.
inline constexpr int kDemoEdgeTicksLow = 8;
inline constexpr int kDemoEdgeTicksHigh = 15;

// Uniform [0, 1) from the raw engine output (the engine's sequence is fixed by the standard).
class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  double Uniform() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }
  double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  int Int(int lo, int hi) { return lo + static_cast<int>(Uniform() * (hi - lo + 1)); }
  double Normal();  // standard normal (Box-Muller)

 private:
  std::mt19937_64 engine_;
};

struct UnderlyingSpec {
  std::string code;
  char market = '1';     // '1' Shanghai, '2' Shenzhen
  double spot = 0.0;     // price level the close is drawn around
  double adjust_factor;  // > 1: the first two months also list adjusted contracts
};

// The nine listed ETF underlyings of both exchanges.
const std::vector<UnderlyingSpec>& FullMarketUnderlyings();

struct Underlying {
  UnderlyingSpec layout;
  double close = 0.0;  // yesterday's close (the board's en_yesterday_close_price)
  double spot = 0.0;   // today's price
  double vol = 0.2;    // at-the-money volatility
};

struct Contract {
  std::string code;
  char market = '1';
  std::size_t underlying = 0;  // index into Board::underlyings
  bool call = true;
  double strike = 0.0;
  int exercise_date = 0;  // YYYYMMDD
  double years = 0.0;     // calendar days to expiry / 365
  int multiplier = 10000;
  double settle = 0.0;  // yesterday's settlement price (last_square_price)
};

struct Board {
  int date = 0;
  std::vector<Underlying> underlyings;
  std::vector<Contract> contracts;
};

struct BoardSpec {
  int date = 0;  // YYYYMMDD; 0: today (local time)
  uint64_t seed = 1;
  int strikes_per_side = 13;
  std::vector<UnderlyingSpec> underlyings = FullMarketUnderlyings();
};

// Four months per underlying (this or next month, the next one, two quarter months; expiry the
// fourth Wednesday), calls and puts on strikes around the close; codes 1000xxxx (market 1) and
// 9000xxxx (market 2) from 5001 up.
Board MakeBoard(const BoardSpec& layout, Random& rng);

int Today();
bool ValidDate(int yyyymmdd);

// The model volatility of a strike: the at-the-money one with a skew and smile in log-moneyness.
double SmileVol(double atm_vol, double spot, double strike, double years);
// Black-Scholes value (QuantLib) at `rate`; intrinsic value when expired.
double ModelPrice(bool call, double spot, double strike, double years, double vol, double rate = kRate);

// Five levels each side around `fair` on `tick`; levels at or below zero stay empty. Spreads of
// one to three ticks (wider for options far from the money), volumes `min_lots`..300 times
// `volume_scale`.
quotelink::QuoteUpdate MakeBook(char market, const std::string& code, double fair, double tick, int volume_scale,
                                Random& rng, int min_lots = 1);

// An ETF's book around `spot`: volumes in shares, 200,000 to 3,000,000 a level (in lots of 10,000),
// the size the listed ETFs trade, so that a stock leg of one or more option units fills.
quotelink::QuoteUpdate MakeUnderlyingBook(char market, const std::string& code, double spot, Random& rng);

// option-board.csv with the thirteen vantix columns. 0, or -1 with `error` set.
int WriteBoardCsv(const std::string& path, const Board& board, std::string* error);
// The quotes CSV that quote-feed load reads. 0, or -1 with `error` set.
int WriteQuotesCsv(const std::string& path, const std::vector<quotelink::QuoteUpdate>& quotes, std::string* error);
// One quotes CSV row (no line break), and the header.
std::string QuotesCsvHeader();
std::string QuotesCsvRow(const quotelink::QuoteUpdate& quote);

// Today's quotes of the whole board: each underlying at its spot, each option at its model value
// with a small random error of its volatility (make_board's snapshot).
std::vector<quotelink::QuoteUpdate> SnapshotQuotes(const Board& board, Random& rng);

// The demonstration's quotes: each underlying at its spot, each option at its model value at the
// demo rate with no error of its own (books on the tick around it), so that no bound breaks until a
// contract is mispriced on purpose.
std::vector<quotelink::QuoteUpdate> DemoQuotes(const Board& board, Random& rng);

}  // namespace boardmodel

namespace boardmodel {

// A value for contract `index` that breaks the vertical bound by `edge`: `edge` below the model
// value of the next contract further from the money (same underlying, month, type and
// multiplier), so buying it and selling that one takes in money. Half the model value when there
// is no such neighbour.
double MispricedValue(const Board& board, std::size_t index, double spot, double vol, double edge,
                      double rate = kRate);

}  // namespace boardmodel

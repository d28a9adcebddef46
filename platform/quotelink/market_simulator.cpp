/*
 * Turns option-board rows into a model board and then moves that board forward in time, one Step
 * per call. Each Step first moves the spots and volatilities, then prices the contracts from those
 * new values, so options and underlyings in one batch agree. A single random engine feeds the
 * walk, the mispricings and the books, so the order of draws is part of what a seed reproduces.
 */
#include "platform/quotelink/market_simulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace quotelink {

namespace {

// Trading seconds in a year (245 days of four hours); the walk runs this many times faster than
// a real market so that a demonstration visibly moves.
constexpr double kTradingSecondsPerYear = 245.0 * 4 * 3600;
// Scales only the walk's dt: Step(0.25) gives 1.25 / 3,528,000 of a year, while time to expiry
// runs unscaled.
constexpr double kLiveliness = 5.0;

int DaysBetween(int from, int to) {
  namespace chr = std::chrono;
  // Splits YYYYMMDD by division, 20261223 into 2026, 12 and 23; callers check ValidDate first.
  auto days = [](int d) {
    return chr::sys_days{chr::year_month_day{chr::year{d / 10000}, chr::month{static_cast<unsigned>(d / 100 % 100)},
                                             chr::day{static_cast<unsigned>(d % 100)}}};
  };
  return static_cast<int>((days(to) - days(from)).count());
}

}  // namespace

boardmodel::Board BoardFromRows(const std::vector<vantix::BoardRow>& rows, int date, boardmodel::Random& rng) {
  boardmodel::Board board;
  board.date = date;
  std::map<std::string, std::size_t> underlying_of;
  for (const vantix::BoardRow& row : rows) {
    // The market digit is part of the key, so equal codes on two markets stay separate
    // underlyings.
    const std::string key = row.market_no.substr(0, 1) + row.target_report_code;
    auto it = underlying_of.find(key);
    if (it == underlying_of.end()) {
      boardmodel::Underlying u;
      u.layout.code = row.target_report_code;
      u.layout.market = row.market_no.empty() ? '1' : row.market_no[0];
      u.layout.adjust_factor = 0.0;
      // Only the first row of an underlying sets its close; without a positive one, that row's
      // strike stands in.
      u.close = row.en_yesterday_close_price > 0 ? row.en_yesterday_close_price : row.exercise_price;
      u.layout.spot = u.close;
      u.spot = u.close;
      u.vol = rng.Between(0.16, 0.30);
      it = underlying_of.emplace(key, board.underlyings.size()).first;
      board.underlyings.push_back(u);
    }
    boardmodel::Contract c;
    c.code = row.stock_code;
    c.market = board.underlyings[it->second].layout.market;
    c.underlying = it->second;
    c.call = row.warrant_type == "1";
    c.strike = row.exercise_price;
    c.exercise_date = row.exercise_date;
    // Expiry one day after the date gives 1/365; a past expiry or an invalid date gives 0, which
    // prices at intrinsic value.
    c.years = boardmodel::ValidDate(row.exercise_date) && boardmodel::ValidDate(date)
                  ? std::max(0, DaysBetween(date, row.exercise_date)) / 365.0
                  : 0.0;
    c.multiplier = row.multiplier_unit;
    c.settle = row.last_square_price;
    board.contracts.push_back(std::move(c));
  }
  return board;
}

MarketSimulator::MarketSimulator(boardmodel::Board board, uint64_t seed, double mispricing)
    : board_(std::move(board)), rng_(seed), mispricing_(mispricing) {
  // Reads board_, since the parameter has already been moved from.
  for (const auto& u : board_.underlyings) base_vol_.push_back(u.vol);
  mispriced_steps_.assign(board_.contracts.size(), 0);
  edge_.assign(board_.contracts.size(), 0.0);
}

// The returned reference is to quotes_, which the next Step overwrites.
const std::vector<QuoteUpdate>& MarketSimulator::Step(double seconds) {
  const double dt = seconds * kLiveliness / kTradingSecondsPerYear;
  quotes_.clear();
  for (std::size_t i = 0; i < board_.underlyings.size(); ++i) {
    boardmodel::Underlying& u = board_.underlyings[i];
    // The -0.5 vol² dt term offsets the upward bias of the exponential, so the expected spot stays
    // put.
    u.spot *= std::exp(u.vol * std::sqrt(dt) * rng_.Normal() - 0.5 * u.vol * u.vol * dt);
    u.spot = std::max(boardmodel::kUnderlyingTick, u.spot);
    // The volatility reverts to its level with noise of its own.
    u.vol += 2.0 * (base_vol_[i] - u.vol) * dt * 50 + 0.3 * u.vol * std::sqrt(dt) * rng_.Normal();
    u.vol = std::clamp(u.vol, 0.05, 1.5);
    quotes_.push_back(boardmodel::MakeUnderlyingBook(u.layout.market, u.layout.code, u.spot, rng_));
  }
  // Calendar years, to match Contract::years, unlike the trading-time dt above.
  const double years_passed = seconds / (365.0 * 86400);
  for (std::size_t i = 0; i < board_.contracts.size(); ++i) {
    boardmodel::Contract& c = board_.contracts[i];
    c.years = std::max(0.0, c.years - years_passed);
    const boardmodel::Underlying& u = board_.underlyings[c.underlying];
    // A contract drawn with 8 is priced low in that step and the next seven, then is fair for at
    // least one step, as no draw happens when the count reaches 0.
    if (mispriced_steps_[i] > 0) {
      --mispriced_steps_[i];
    } else if (mispricing_ > 0 && rng_.Uniform() < mispricing_) {
      mispriced_steps_[i] = rng_.Int(8, 40);
      // Fixed for the whole run: 8 to 15 ticks, or 0.0008 to 0.0015.
      edge_[i] = rng_.Int(boardmodel::kDemoEdgeTicksLow, boardmodel::kDemoEdgeTicksHigh) * boardmodel::kOptionTick;
    }
    // Fair contracts sit at their model value (the books' random spreads keep the market alive), so
    // calls and puts of one strike stay in parity and nothing but the mispriced contracts breaks a bound.
    const double vol = boardmodel::SmileVol(u.vol, u.spot, c.strike, c.years);
    double value = boardmodel::ModelPrice(c.call, u.spot, c.strike, c.years, vol, boardmodel::kDemoRate);
    // The floor keeps cheap contracts quotable: 0.0005 less an edge of 0.0008 becomes 0.0001.
    if (mispriced_steps_[i] > 0) value = std::max(boardmodel::kOptionTick, value - edge_[i]);
    quotes_.push_back(boardmodel::MakeBook(c.market, c.code, value, boardmodel::kOptionTick, 1, rng_));
  }
  return quotes_;
}

std::size_t MarketSimulator::mispriced_now() const {
  std::size_t n = 0;
  for (int steps : mispriced_steps_) n += steps > 0 ? 1 : 0;
  return n;
}

}  // namespace quotelink

/*
 * Builds a made-up option board and produces quotes and CSV files from it. MakeBoard draws a
 * close, a spot and a volatility for each underlying and lists calls and puts around the close.
 * SnapshotQuotes and DemoQuotes price those contracts at the spot and put a five-level book around
 * each price. Contracts refer to their underlying by index, so board.underlyings must keep its
 * order. The random draws come from the caller's Random, so adding or reordering draws changes the
 * numbers that follow.
 */
#include "platform/quotelink/board_model.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/host/black_scholes.h"

namespace boardmodel {

namespace {

namespace chr = std::chrono;

// The tick must not be zero. 2.7183 at a tick of 0.001 gives 2.718, and halves round away from
// zero.
double RoundTo(double value, double tick) { return std::round(value / tick) * tick; }

// The exchanges' strike step for a price level.
double StrikeStep(double price) {
  // A bound belongs to the band above it: 2.99 has a step of 0.05, and 3 has 0.1.
  if (price < 3) return 0.05;
  if (price < 5) return 0.1;
  if (price < 10) return 0.25;
  if (price < 20) return 0.5;
  if (price < 50) return 1.0;
  if (price < 100) return 2.5;
  return 5.0;
}

// 20240328 splits into 2024, 3 and 28. Nothing is checked here; ValidDate does that through ok().
chr::year_month_day ToDate(int yyyymmdd) {
  return chr::year_month_day{chr::year{yyyymmdd / 10000}, chr::month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                             chr::day{static_cast<unsigned>(yyyymmdd % 100)}};
}

int FromDate(chr::year_month_day d) {
  return static_cast<int>(d.year()) * 10000 + static_cast<int>(static_cast<unsigned>(d.month())) * 100 +
         static_cast<int>(static_cast<unsigned>(d.day()));
}

// Expiry day of a month: its fourth Wednesday.
chr::sys_days ExpiryOf(chr::year_month ym) {
  return chr::sys_days{chr::year_month_weekday{ym.year(), ym.month(), chr::Wednesday[4]}};
}

std::vector<chr::sys_days> ExpiryDates(chr::sys_days today) {
  chr::year_month_day d{today};
  chr::year_month ym{d.year(), d.month()};
  // An expiry that falls today counts as past, so the dates returned all lie after today.
  if (ExpiryOf(ym) <= today) ym += chr::months{1};
  std::vector<chr::sys_days> out = {ExpiryOf(ym), ExpiryOf(ym + chr::months{1})};
  // After two consecutive months come the next two of March, June, September and December. From 2
  // January 2024 the result is January, February, March and June. Starting two months on keeps the
  // dates rising and free of duplicates.
  chr::year_month q = ym + chr::months{2};
  while (out.size() < 4) {
    if (static_cast<unsigned>(q.month()) % 3 == 0) out.push_back(ExpiryOf(q));
    q += chr::months{1};
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

double Random::Normal() {
  // This is the Box-Muller method: two uniform draws make one normal value. The floor keeps the
  // logarithm away from 0, where it would be infinite.
  const double u1 = std::max(Uniform(), 1e-300);
  const double u2 = Uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

const std::vector<UnderlyingSpec>& FullMarketUnderlyings() {
  // The last figure is the adjustment factor. 0.0 fails MakeBoard's test for more than 1, so such
  // an underlying gets no adjusted contracts.
  static const std::vector<UnderlyingSpec> kAll = {
      {"510050", '1', 2.70, 1.0265}, {"510300", '1', 3.95, 0.0}, {"510500", '1', 5.85, 1.0155},
      {"588000", '1', 0.95, 0.0},    {"588080", '1', 0.93, 0.0}, {"159919", '2', 4.05, 0.0},
      {"159915", '2', 1.95, 1.0312}, {"159922", '2', 5.90, 0.0}, {"159901", '2', 2.95, 0.0},
  };
  return kAll;
}

int Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// ok() turns down days that do not exist, such as 20240230.
bool ValidDate(int yyyymmdd) { return yyyymmdd > 19000101 && ToDate(yyyymmdd).ok(); }

double SmileVol(double atm_vol, double spot, double strike, double years) {
  if (spot <= 0 || strike <= 0) return atm_vol;
  // The log distance of the strike from the spot is scaled by the root of time, and the one-day
  // floor avoids dividing by zero at expiry. The factor on atm_vol is 1.034 for m = -0.2, 1 at the
  // money and 0.994 for m = 0.2.
  const double m = std::log(strike / spot) / std::sqrt(std::max(years, 1.0 / 365.0));
  // Puts (low strikes) dearer than calls, and both wings dearer than the money.
  return std::max(0.05, atm_vol * (1.0 - 0.10 * m + 0.35 * m * m));
}

double ModelPrice(bool call, double spot, double strike, double years, double vol, double rate) {
  // With no time left only the intrinsic value remains: a call struck at 2.6 with the spot at 2.7
  // is worth 0.1.
  if (years <= 0 || spot <= 0 || strike <= 0) return std::max(0.0, call ? spot - strike : strike - spot);
  arbihost::BlackScholesInputs in;
  in.kind = call ? arbihost::OptionKind::kCall : arbihost::OptionKind::kPut;
  in.spot = spot;
  in.strike = strike;
  in.rate = rate;
  in.years = years;
  const auto figures = arbihost::PriceOption(in, vol);
  // No result from PriceOption counts as a price of 0, which MakeBook then raises to one tick.
  return figures ? std::max(0.0, figures->theory_price) : 0.0;
}

Board MakeBoard(const BoardSpec& layout, Random& rng) {
  Board board;
  board.date = layout.date != 0 ? layout.date : Today();
  const chr::sys_days today{ToDate(board.date)};
  const std::vector<chr::sys_days> expiries = ExpiryDates(today);
  // There is one serial counter for each market, shared by its underlyings, so that codes do not
  // repeat: 10005001, 10005002 and so on for market '1'.
  int serial[2] = {5001, 5001};
  for (const UnderlyingSpec& u : layout.underlyings) {
    Underlying state;
    state.layout = u;
    // Strikes and settle prices are built on the close, while the quotes use the spot, drawn
    // within 1.5% of it.
    state.close = RoundTo(u.spot * rng.Between(0.95, 1.05), kUnderlyingTick);
    state.spot = RoundTo(state.close * rng.Between(0.985, 1.015), kUnderlyingTick);
    state.vol = rng.Between(0.16, 0.30);
    // Taken before push_back, the size is the position this underlying is about to get.
    const std::size_t index = board.underlyings.size();
    board.underlyings.push_back(state);
    const int m = u.market == '1' ? 0 : 1;
    for (std::size_t e = 0; e < expiries.size(); ++e) {
      const double years = static_cast<double>((expiries[e] - today).count()) / 365.0;
      const int exercise_date = FromDate(chr::year_month_day{expiries[e]});
      const double step = StrikeStep(state.close);
      const double atm = RoundTo(state.close, step);
      std::vector<std::pair<double, int>> listings;  // strike, multiplier
      // A close of 2.70 has a step of 0.05, so two strikes per side give 2.60, 2.65, 2.70, 2.75
      // and 2.80. The test below drops strikes that reach zero or less on a cheap underlying.
      for (int k = -layout.strikes_per_side; k <= layout.strikes_per_side; ++k) {
        const double strike = RoundTo(atm + k * step, 0.001);
        if (strike > step / 2) listings.push_back({strike, 10000});
      }
      // Adjusted contracts exist in the two nearest expiries only. Dividing the strike and
      // multiplying the multiplier by the same factor keeps the exercise amount about equal: with
      // 1.0265, a strike of 2.70 becomes 2.630 and 10000 becomes 10265.
      if (u.adjust_factor > 1.0 && e < 2) {
        for (int k = -2; k <= 2; ++k) {
          const double strike = RoundTo((atm + k * step) / u.adjust_factor, 0.001);
          if (strike > 0) listings.push_back({strike, static_cast<int>(std::lround(10000 * u.adjust_factor))});
        }
      }
      for (const auto& [strike, multiplier] : listings) {
        // 1 is a call and 2 a put, as in the warrant_type column of WriteBoardCsv; the pair gets
        // consecutive codes.
        for (int type = 1; type <= 2; ++type) {
          Contract c;
          char code[16];
          std::snprintf(code, sizeof(code), "%s%04d", m == 0 ? "1000" : "9000", serial[m]++);
          c.code = code;
          c.market = u.market;
          c.underlying = index;
          c.call = type == 1;
          c.strike = strike;
          c.exercise_date = exercise_date;
          c.years = years;
          c.multiplier = multiplier;
          const double vol = SmileVol(state.vol, state.close, strike, years);
          c.settle = std::max(kOptionTick, RoundTo(ModelPrice(c.call, state.close, strike, years, vol), kOptionTick));
          board.contracts.push_back(std::move(c));
        }
      }
    }
  }
  return board;
}

quotelink::QuoteUpdate MakeBook(char market, const std::string& code, double fair, double tick, int volume_scale,
                                Random& rng, int min_lots) {
  quotelink::QuoteUpdate q;
  q.market = market;
  q.code = code;
  // A price that rounds to zero is raised to one tick, so the last price is never 0.
  const double price = std::max(tick, RoundTo(fair, tick));
  q.last = price;
  // Cheap far-from-the-money options trade one tick wide; dear ones up to four.
  const int widest = price < 200 * tick ? 2 : 4;
  // The two offsets are drawn separately, so the last price need not lie midway between bid and
  // ask.
  double bid = RoundTo(price - rng.Int(1, widest) * tick, tick);
  double ask = RoundTo(price + rng.Int(1, widest) * tick, tick);
  for (int n = 0; n < 5; ++n) {
    // A bid that has sunk to zero or below is written as price 0 with volume 0. Comparing with
    // half a tick instead of 0 absorbs floating-point error. The ask side has no such case.
    q.bid[n] = bid > tick / 2 ? bid : 0.0;
    q.ask[n] = ask;
    q.bid_volume[n] = q.bid[n] > 0 ? rng.Int(min_lots, 300) * volume_scale : 0;
    q.ask_volume[n] = rng.Int(min_lots, 300) * volume_scale;
    bid = RoundTo(bid - rng.Int(1, 3) * tick, tick);
    ask = RoundTo(ask + rng.Int(1, 3) * tick, tick);
  }
  return q;
}

quotelink::QuoteUpdate MakeUnderlyingBook(char market, const std::string& code, double spot, Random& rng) {
  // Volumes are drawn as 20 to 300 lots and multiplied by 10000.
  return MakeBook(market, code, spot, kUnderlyingTick, 10000, rng, 20);
}

std::vector<quotelink::QuoteUpdate> SnapshotQuotes(const Board& board, Random& rng) {
  std::vector<quotelink::QuoteUpdate> out;
  out.reserve(board.underlyings.size() + board.contracts.size());
  for (const Underlying& u : board.underlyings) {
    out.push_back(MakeUnderlyingBook(u.layout.market, u.layout.code, u.spot, rng));
  }
  for (const Contract& c : board.contracts) {
    const Underlying& u = board.underlyings[c.underlying];
    // Each contract gets its own shift of up to 3% in volatility, so a call and a put at the same
    // strike are priced slightly apart.
    const double vol = SmileVol(u.vol, u.spot, c.strike, c.years) * rng.Between(0.97, 1.03);
    out.push_back(MakeBook(c.market, c.code, ModelPrice(c.call, u.spot, c.strike, c.years, vol), kOptionTick, 1, rng));
  }
  return out;
}

std::vector<quotelink::QuoteUpdate> DemoQuotes(const Board& board, Random& rng) {
  std::vector<quotelink::QuoteUpdate> out;
  out.reserve(board.underlyings.size() + board.contracts.size());
  for (const Underlying& u : board.underlyings) out.push_back(MakeUnderlyingBook(u.layout.market, u.layout.code, u.spot, rng));
  for (const Contract& c : board.contracts) {
    const Underlying& u = board.underlyings[c.underlying];
    // There is no random shift here: a call and a put with the same strike and expiry share one
    // volatility, and both are priced at kDemoRate.
    const double vol = SmileVol(u.vol, u.spot, c.strike, c.years);
    out.push_back(
        MakeBook(c.market, c.code, ModelPrice(c.call, u.spot, c.strike, c.years, vol, kDemoRate), kOptionTick, 1, rng));
  }
  return out;
}

int WriteBoardCsv(const std::string& path, const Board& board, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "w"));
  if (!out) {
    *error = "cannot write " + path;
    return -1;
  }
  std::fprintf(out.get(),
               "stock_code,market_no,target_inter_code,target_report_code,warrant_type,vc_target_type,"
               "exercise_price,margin_ratio_param1,margin_ratio_param2,last_square_price,"
               "en_yesterday_close_price,exercise_date,multiplier_unit\n");
  for (const Contract& c : board.contracts) {
    const Underlying& u = board.underlyings[c.underlying];
    // The values must stay in the order of the header above. The underlying's code fills both
    // target columns, and 01, 0.12 and 0.07 are the same in each row.
    std::fprintf(out.get(), "%s,%c,%s,%s,%d,01,%.3f,0.12,0.07,%.4f,%.3f,%d,%d\n", c.code.c_str(), c.market,
                 u.layout.code.c_str(), u.layout.code.c_str(), c.call ? 1 : 2, c.strike, c.settle, u.close,
                 c.exercise_date, c.multiplier);
  }
  // Buffered data may fail to reach the disk until fclose, so its result counts too. release()
  // keeps the deleter from closing the file a second time; after a ferror the deleter still closes
  // it.
  if (std::ferror(out.get()) != 0 || std::fclose(out.release()) != 0) {
    *error = "writing " + path + " failed";
    return -1;
  }
  return 0;
}

std::string QuotesCsvHeader() {
  std::string header = "market_no,stock_code,last_price";
  // This adds four groups of five columns, numbered from 1, in the order in which QuotesCsvRow
  // writes its arrays. A change to one needs the same change in the other.
  for (const char* side : {"bid_price", "ask_price", "bid_volume", "ask_volume"}) {
    for (int n = 1; n <= 5; ++n) header += "," + std::string(side) + std::to_string(n);
  }
  return header;
}

std::string QuotesCsvRow(const quotelink::QuoteUpdate& q) {
  char buffer[64];
  std::string row(1, static_cast<char>(q.market));
  row += "," + q.code;
  auto add_price = [&](double v) {
    std::snprintf(buffer, sizeof buffer, ",%.4f", v);
    row += buffer;
  };
  // An empty bid level appears as 0.0000, so each row keeps the same number of columns.
  add_price(q.last);
  for (double b : q.bid) add_price(b);
  for (double a : q.ask) add_price(a);
  for (int32_t v : q.bid_volume) row += "," + std::to_string(v);
  for (int32_t v : q.ask_volume) row += "," + std::to_string(v);
  return row;
}

int WriteQuotesCsv(const std::string& path, const std::vector<quotelink::QuoteUpdate>& quotes, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "w"));
  if (!out) {
    *error = "cannot write " + path;
    return -1;
  }
  // `error` is written only on failure, and must then point to a string.
  std::fprintf(out.get(), "%s\n", QuotesCsvHeader().c_str());
  for (const auto& q : quotes) std::fprintf(out.get(), "%s\n", QuotesCsvRow(q).c_str());
  if (std::ferror(out.get()) != 0 || std::fclose(out.release()) != 0) {
    *error = "writing " + path + " failed";
    return -1;
  }
  return 0;
}

}  // namespace boardmodel

namespace boardmodel {

double MispricedValue(const Board& board, std::size_t index, double spot, double vol, double edge, double rate) {
  const Contract& c = board.contracts[index];
  const Contract* next = nullptr;
  for (const Contract& other : board.contracts) {
    // Only contracts of the same underlying, expiry, type and multiplier compare, which keeps
    // adjusted contracts apart from standard ones.
    if (other.underlying != c.underlying || other.exercise_date != c.exercise_date || other.call != c.call ||
        other.multiplier != c.multiplier) {
      continue;
    }
    // Further means further out of the money: higher strikes for a call, lower ones for a put. The
    // strict comparison also rules out the contract itself, and the nearest such strike wins.
    const bool further = c.call ? other.strike > c.strike : other.strike < c.strike;
    if (further && (next == nullptr || std::abs(other.strike - c.strike) < std::abs(next->strike - c.strike))) {
      next = &other;
    }
  }
  const double own = ModelPrice(c.call, spot, c.strike, c.years, SmileVol(vol, spot, c.strike, c.years), rate);
  // At the outermost strike there is no neighbour to undercut, so half the model price is used.
  if (next == nullptr) return own * 0.5;
  const double neighbour =
      ModelPrice(next->call, spot, next->strike, next->years, SmileVol(vol, spot, next->strike, next->years), rate);
  // The nearer strike should be worth at least as much as the further one, so a positive edge
  // breaks that order: a neighbour at 0.0500 and an edge of 0.0020 give 0.0480. The result is not
  // rounded to a tick, but never falls below one.
  return std::max(kOptionTick, neighbour - edge);
}

}  // namespace boardmodel

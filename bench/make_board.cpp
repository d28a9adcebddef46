// make_board: writes a full-market option board (option-board.csv) and a matching quotes CSV for
// quote-feed load, modelled on the listed ETF options of the Shanghai and Shenzhen exchanges.
// Deterministic for a given seed and date.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

namespace chr = std::chrono;

constexpr double kOptionTick = 0.0001;
constexpr double kUnderlyingTick = 0.001;
constexpr double kRate = 0.02;

struct Options {
  int date = 0;  // YYYYMMDD; 0: today
  uint64_t seed = 1;
  int strikes_per_side = 13;
  std::string board = "option-board.csv";
  std::string quotes = "quotes.csv";
};

struct Underlying {
  const char* code;
  const char* market;
  double spot;
  double adjust_factor;  // >1: the first two months also list adjusted contracts
};

const Underlying kUnderlyings[] = {
    {"510050", "1", 2.70, 1.0265}, {"510300", "1", 3.95, 0.0}, {"510500", "1", 5.85, 1.0155},
    {"588000", "1", 0.95, 0.0},    {"588080", "1", 0.93, 0.0}, {"159919", "2", 4.05, 0.0},
    {"159915", "2", 1.95, 1.0312}, {"159922", "2", 5.90, 0.0}, {"159901", "2", 2.95, 0.0},
};

// Uniform [0, 1) from the raw engine output (the engine's sequence is fixed by the standard).
class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  double Uniform() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }
  double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  int Int(int lo, int hi) { return lo + static_cast<int>(Uniform() * (hi - lo + 1)); }

 private:
  std::mt19937_64 engine_;
};

double RoundTo(double value, double tick) { return std::round(value / tick) * tick; }

double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

double BlackScholes(bool call, double s, double k, double t, double vol) {
  if (t <= 0) return std::max(0.0, call ? s - k : k - s);
  double d1 = (std::log(s / k) + (kRate + 0.5 * vol * vol) * t) / (vol * std::sqrt(t));
  double d2 = d1 - vol * std::sqrt(t);
  double df = std::exp(-kRate * t);
  return call ? s * NormalCdf(d1) - k * df * NormalCdf(d2) : k * df * NormalCdf(-d2) - s * NormalCdf(-d1);
}

// The exchanges' strike step for a price level.
double StrikeStep(double price) {
  if (price < 3) return 0.05;
  if (price < 5) return 0.1;
  if (price < 10) return 0.25;
  if (price < 20) return 0.5;
  if (price < 50) return 1.0;
  if (price < 100) return 2.5;
  return 5.0;
}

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

// The four listed months: this month (next if its expiry has passed), the next one, and the two
// quarter months after those.
std::vector<chr::sys_days> ExpiryDates(chr::sys_days today) {
  chr::year_month_day d{today};
  chr::year_month ym{d.year(), d.month()};
  if (ExpiryOf(ym) <= today) ym += chr::months{1};
  std::vector<chr::sys_days> out = {ExpiryOf(ym), ExpiryOf(ym + chr::months{1})};
  chr::year_month q = ym + chr::months{2};
  while (out.size() < 4) {
    if (static_cast<unsigned>(q.month()) % 3 == 0) out.push_back(ExpiryOf(q));
    q += chr::months{1};
  }
  return out;
}

int Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

bool ValidDate(int yyyymmdd) { return yyyymmdd > 19000101 && ToDate(yyyymmdd).ok(); }

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "usage: make_board [--date YYYYMMDD] [--seed N] [--strikes N] [--board FILE] [--quotes FILE]\n"
               "Writes a full-market ETF option board and its quotes, deterministic for a seed and date.\n"
               "  --date YYYYMMDD  trading day the board is made for (default today); every exercise date\n"
               "                   (fourth Wednesday of this or next month and the two following quarter\n"
               "                   months) lies after it\n"
               "  --seed N         random seed for spots, volatilities and order books (default 1)\n"
               "  --strikes N      strikes on each side of the at-the-money one (default 13, 1 to 40)\n"
               "  --board FILE     option board CSV for libvantix (default option-board.csv)\n"
               "  --quotes FILE    quotes CSV for quote-feed load (default quotes.csv), one row per option\n"
               "                   and per underlying, five levels on the tick 0.0001 (underlyings 0.001)\n"
               "Nine underlyings on markets 1 (Shanghai) and 2 (Shenzhen), four months each, calls and\n"
               "puts; three underlyings also list adjusted contracts (multiplier 10155, 10265, 10312).\n");
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "make_board: %s needs a value (see --help)\n", arg.c_str());
      return false;
    }
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--date") {
      long d = std::strtol(value, &end, 10);
      if (*end != '\0' || !ValidDate(static_cast<int>(d))) {
        std::fprintf(stderr, "make_board: --date wants a date YYYYMMDD, not %s\n", value);
        return false;
      }
      o->date = static_cast<int>(d);
    } else if (arg == "--seed") {
      o->seed = std::strtoull(value, &end, 10);
      if (*value == '\0' || *end != '\0') {
        std::fprintf(stderr, "make_board: --seed wants a number, not %s\n", value);
        return false;
      }
    } else if (arg == "--strikes") {
      long n = std::strtol(value, &end, 10);
      if (*end != '\0' || n < 1 || n > 40) {
        std::fprintf(stderr, "make_board: --strikes wants a number from 1 to 40, not %s\n", value);
        return false;
      }
      o->strikes_per_side = static_cast<int>(n);
    } else if (arg == "--board") {
      o->board = value;
    } else if (arg == "--quotes") {
      o->quotes = value;
    } else {
      std::fprintf(stderr, "make_board: unknown option %s (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// Five levels each side around `fair`, on `tick`; levels that would be at or below zero stay empty.
void WriteBook(FILE* out, const char* market, const std::string& code, double fair, double tick, int volume_scale,
               Random& rng) {
  double price = std::max(tick, RoundTo(fair, tick));
  int half_spread = rng.Int(1, 3);
  double bid = RoundTo(price - half_spread * tick, tick);
  double ask = RoundTo(price + rng.Int(1, 3) * tick, tick);
  double bids[5], asks[5];
  int bid_volume[5], ask_volume[5];
  for (int n = 0; n < 5; ++n) {
    bids[n] = bid > tick / 2 ? bid : 0.0;
    asks[n] = ask;
    bid_volume[n] = bids[n] > 0 ? rng.Int(1, 300) * volume_scale : 0;
    ask_volume[n] = rng.Int(1, 300) * volume_scale;
    bid = RoundTo(bid - rng.Int(1, 3) * tick, tick);
    ask = RoundTo(ask + rng.Int(1, 3) * tick, tick);
  }
  std::fprintf(out, "%s,%s,%.4f", market, code.c_str(), price);
  for (double b : bids) std::fprintf(out, ",%.4f", b);
  for (double a : asks) std::fprintf(out, ",%.4f", a);
  for (int v : bid_volume) std::fprintf(out, ",%d", v);
  for (int v : ask_volume) std::fprintf(out, ",%d", v);
  std::fprintf(out, "\n");
}

int Run(const Options& o) {
  int date = o.date != 0 ? o.date : Today();
  chr::sys_days today{ToDate(date)};
  std::vector<chr::sys_days> expiries = ExpiryDates(today);

  FILE* board = std::fopen(o.board.c_str(), "w");
  if (board == nullptr) {
    std::fprintf(stderr, "make_board: cannot write %s: %s\n", o.board.c_str(), std::strerror(errno));
    return 1;
  }
  FILE* quotes = std::fopen(o.quotes.c_str(), "w");
  if (quotes == nullptr) {
    std::fprintf(stderr, "make_board: cannot write %s: %s\n", o.quotes.c_str(), std::strerror(errno));
    std::fclose(board);
    return 1;
  }
  std::fprintf(board,
               "stock_code,market_no,target_inter_code,target_report_code,warrant_type,vc_target_type,"
               "exercise_price,margin_ratio_param1,margin_ratio_param2,last_square_price,"
               "en_yesterday_close_price,exercise_date,multiplier_unit\n");
  std::fprintf(quotes, "market_no,stock_code,last_price");
  for (const char* side : {"bid_price", "ask_price", "bid_volume", "ask_volume"})
    for (int n = 1; n <= 5; ++n) std::fprintf(quotes, ",%s%d", side, n);
  std::fprintf(quotes, "\n");

  Random rng(o.seed);
  int serial[2] = {5001, 5001};
  int contracts = 0, quote_rows = 0;
  for (const Underlying& u : kUnderlyings) {
    double close = RoundTo(u.spot * rng.Between(0.95, 1.05), kUnderlyingTick);
    double spot = RoundTo(close * rng.Between(0.985, 1.015), kUnderlyingTick);
    double vol = rng.Between(0.16, 0.30);
    WriteBook(quotes, u.market, u.code, spot, kUnderlyingTick, 100, rng);
    ++quote_rows;
    int m = u.market[0] == '1' ? 0 : 1;
    for (size_t e = 0; e < expiries.size(); ++e) {
      double t = static_cast<double>((expiries[e] - today).count()) / 365.0;
      int exercise_date = FromDate(chr::year_month_day{expiries[e]});
      double step = StrikeStep(close);
      double atm = RoundTo(close, step);
      struct Listing {
        double strike;
        int multiplier;
      };
      std::vector<Listing> listings;
      for (int k = -o.strikes_per_side; k <= o.strikes_per_side; ++k) {
        double strike = RoundTo(atm + k * step, 0.001);
        if (strike > step / 2) listings.push_back({strike, 10000});
      }
      if (u.adjust_factor > 1.0 && e < 2) {
        for (int k = -2; k <= 2; ++k) {
          double strike = RoundTo((atm + k * step) / u.adjust_factor, 0.001);
          if (strike > 0) listings.push_back({strike, static_cast<int>(std::lround(10000 * u.adjust_factor))});
        }
      }
      for (const Listing& l : listings) {
        for (int type = 1; type <= 2; ++type) {
          bool call = type == 1;
          char code[16];
          std::snprintf(code, sizeof(code), "%s%04d", m == 0 ? "1000" : "9000", serial[m]++);
          double settle = std::max(kOptionTick, RoundTo(BlackScholes(call, close, l.strike, t, vol), kOptionTick));
          std::fprintf(board, "%s,%s,%s,%s,%d,01,%.3f,0.12,0.07,%.4f,%.3f,%d,%d\n", code, u.market, u.code, u.code,
                       type, l.strike, settle, close, exercise_date, l.multiplier);
          double fair = BlackScholes(call, spot, l.strike, t, vol * rng.Between(0.97, 1.03));
          WriteBook(quotes, u.market, code, fair, kOptionTick, 1, rng);
          ++contracts;
          ++quote_rows;
        }
      }
    }
  }
  bool ok = std::ferror(board) == 0 && std::ferror(quotes) == 0;
  ok = (std::fclose(board) == 0) && ok;
  ok = (std::fclose(quotes) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "make_board: writing %s or %s failed\n", o.board.c_str(), o.quotes.c_str());
    return 1;
  }
  std::printf("make_board: %d contracts on %zu underlyings for %d -> %s; %d quote rows -> %s\n", contracts,
              sizeof(kUnderlyings) / sizeof(kUnderlyings[0]), date, o.board.c_str(), quote_rows, o.quotes.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) return 2;
  return Run(options);
}

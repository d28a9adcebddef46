// arbi-host demo-data DIR: a complete working directory for trying the product — if-config.xml,
// option-board.csv, quotes.csv, quote-table.bin and the SQLite trading database trade.db.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "arbi/password_cipher.h"
#include "platform/host/command_help.h"
#include "platform/host/commands.h"
#include "platform/host/demo_data_db.h"
#include "platform/quotelink/board_model.h"
#include "platform/quotelink/quote_table.h"
#include "port/env.h"
#include "port/int_text.h"

namespace arbihost {

namespace {

namespace fs = std::filesystem;

const char* const kFiles[] = {"if-config.xml", "option-board.csv", "quotes.csv", "quote-table.bin", "trade.db"};

void PrintUsage() { PrintCommandHelp("demo-data", stderr); }

// A fresh random text of `length` letters and digits from the system's random source: login passwords
// (the cipher takes at most 16 bytes) and the directory's encryptkey (at most 15).
std::string RandomText(int length) {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string out;
  for (int i = 0; i < length; ++i) out += kAlphabet[pick(device)];
  return out;
}

std::string RandomPassword() { return RandomText(14); }

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The config file holds a login: readable by its owner only.
bool WriteConfig(const fs::path& path, const std::string& db_path, const DemoLogins& logins, std::string* error) {
  std::error_code ec;
  fs::remove(path, ec);
  std::ofstream out(path);
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  ::chmod(path.c_str(), 0600);
  out << "<if-config>\n  <db>\n    <dbname>sqlite:" << XmlEscape(db_path) << "</dbname>\n    <username>"
      << XmlEscape(logins.limited_user) << "</username>\n    <password>" << XmlEscape(logins.limited_password)
      << "</password>\n    <encryptkey>" << XmlEscape(logins.encrypt_key) << "</encryptkey>\n  </db>\n  <log>\n    <loglevel>1</loglevel>\n  </log>\n</if-config>\n";
  out.close();
  if (!out) {
    *error = "writing " + path.string() + " failed";
    return false;
  }
  return true;
}

}  // namespace

int RunDemoDataCommand(int argc, char** argv) {
  std::string dir;
  boardmodel::BoardSpec layout;
  layout.strikes_per_side = 8;
  bool force = false;
  bool busy = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--force") {
      force = true;
    } else if (arg == "--busy") {
      busy = true;
    } else if ((arg == "--seed" || arg == "--date") && i + 1 < argc) {
      const char* value = argv[++i];
      // A seed is any non-negative number; a date is YYYYMMDD.
      int64_t number = 0;
      const bool date = arg == "--date";
      if (!port::ParseWholeInt64(value, 0, date ? INT32_MAX : INT64_MAX, &number) ||
          (date && !boardmodel::ValidDate(static_cast<int>(number)))) {
        std::fprintf(stderr, "arbi-host demo-data: bad %s value '%s'\n", arg.c_str(), value);
        return 2;
      }
      if (arg == "--seed") layout.seed = number;
      else layout.date = static_cast<int>(number);
    } else if (dir.empty() && arg.rfind("--", 0) != 0) {
      dir = arg;
    } else {
      PrintUsage();
      return 2;
    }
  }
  if (dir.empty()) {
    PrintUsage();
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::absolute(dir, ec).lexically_normal();
  fs::create_directories(root, ec);
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "arbi-host demo-data: cannot create %s\n", root.c_str());
    return 1;
  }
  if (!force) {
    for (const char* name : kFiles) {
      if (fs::exists(root / name)) {
        std::fprintf(stderr, "arbi-host demo-data: %s already exists (--force replaces it)\n", (root / name).c_str());
        return 1;
      }
    }
  }

  // The board: 50ETF and 300ETF in Shanghai, 300ETF in Shenzhen.
  layout.underlyings.clear();
  for (const auto& u : boardmodel::FullMarketUnderlyings()) {
    if (u.code == "510050" || u.code == "510300" || u.code == "159919") layout.underlyings.push_back(u);
  }
  boardmodel::Random rng(layout.seed);
  const boardmodel::Board board = boardmodel::MakeBoard(layout, rng);
  // --busy: the model market at its 2% rate with an error of each contract's own (conversions, boxes
  // and rolls show the interest as an edge, and many bounds break), and six contracts far below
  // their cheaper neighbours: a screen full of rows.
  std::vector<quotelink::QuoteUpdate> quotes =
      busy ? boardmodel::SnapshotQuotes(board, rng) : boardmodel::DemoQuotes(board, rng);
  // A few mispriced contracts, so that the monitors have something to find: in every underlying's
  // second month the at-the-money call sits a few ticks below its model value. Everything else is
  // priced fair (DemoQuotes), so the boxes and rolls through these are the screen's only
  // opportunities, worth a few ticks each.
  int mispriced = 0;
  for (std::size_t u = 0; u < board.underlyings.size(); ++u) {
    std::vector<int> dates;
    for (const auto& c : board.contracts) {
      if (c.underlying == u && std::find(dates.begin(), dates.end(), c.exercise_date) == dates.end()) {
        dates.push_back(c.exercise_date);
      }
    }
    std::sort(dates.begin(), dates.end());
    if (dates.size() < 2) continue;
    const auto& und = board.underlyings[u];
    for (bool call : {true, false}) {
      if (!call && !busy) continue;
      std::size_t best = board.contracts.size();
      for (std::size_t i = 0; i < board.contracts.size(); ++i) {
        const auto& c = board.contracts[i];
        if (c.underlying != u || c.exercise_date != dates[1] || c.call != call || c.multiplier != 10000) continue;
        if (best == board.contracts.size() ||
            std::abs(c.strike - und.spot) < std::abs(board.contracts[best].strike - und.spot)) {
          best = i;
        }
      }
      if (best == board.contracts.size()) continue;
      double value = 0.0;
      if (busy) {
        value = boardmodel::MispricedValue(board, best, und.spot, und.vol, 0.02);
      } else {
        const double edge =
            rng.Int(boardmodel::kDemoEdgeTicksLow, boardmodel::kDemoEdgeTicksHigh) * boardmodel::kOptionTick;
        const auto& c = board.contracts[best];
        const double fair = boardmodel::ModelPrice(c.call, und.spot, c.strike, c.years,
                                                   boardmodel::SmileVol(und.vol, und.spot, c.strike, c.years),
                                                   boardmodel::kDemoRate);
        value = std::max(boardmodel::kOptionTick, fair - edge);
      }
      quotes[board.underlyings.size() + best] = boardmodel::MakeBook(
          board.contracts[best].market, board.contracts[best].code, value, boardmodel::kOptionTick, 1, rng);
      ++mispriced;
    }
  }

  std::string error;
  std::printf("demo-data: board of %zu contracts on %zu underlyings for %d -> option-board.csv\n",
              board.contracts.size(), board.underlyings.size(), board.date);
  if (boardmodel::WriteBoardCsv((root / "option-board.csv").string(), board, &error) != 0 ||
      boardmodel::WriteQuotesCsv((root / "quotes.csv").string(), quotes, &error) != 0) {
    std::fprintf(stderr, "arbi-host demo-data: %s\n", error.c_str());
    return 1;
  }
  std::printf("demo-data: %zu quotes (%d mispriced) -> quotes.csv, quote-table.bin\n", quotes.size(), mispriced);
  fs::remove(root / "quote-table.bin", ec);
  {
    auto writer = quotelink::QuoteTableWriter::Open((root / "quote-table.bin").string(), quotelink::kDefaultCapacity,
                                                    &error);
    if (writer == nullptr) {
      std::fprintf(stderr, "arbi-host demo-data: %s\n", error.c_str());
      return 1;
    }
    for (const auto& q : quotes) {
      if (writer->Put(q, &error) != 0) {
        std::fprintf(stderr, "arbi-host demo-data: %s\n", error.c_str());
        return 1;
      }
    }
  }

  DemoLogins logins;
  logins.limited_user = "trader";
  logins.limited_password = RandomPassword();
  logins.privileged_user = "qzadmin";
  logins.privileged_password = RandomPassword();
  // Every directory its own key: a cipher text copied from one demo database opens no other.
  logins.encrypt_key = RandomText(static_cast<int>(password_cipher::kMaxKeyText));
  if (password_cipher::Encipher(logins.encrypt_key, logins.privileged_password, &logins.privileged_cipher) != 0) {
    std::fprintf(stderr, "arbi-host demo-data: the password cannot be enciphered\n");
    return 1;
  }
  std::printf("demo-data: trading database with logins, plans, instances and positions -> trade.db\n");
  const std::string db_path = (root / "trade.db").string();
  if (WriteDemoDatabase(db_path, board, logins, &error) != 0 ||
      !WriteConfig(root / "if-config.xml", db_path, logins, &error)) {
    std::fprintf(stderr, "arbi-host demo-data: %s\n", error.c_str());
    return 1;
  }
  std::printf("demo-data: %s is ready (operators 7 and 8; the login's password is enciphered at first start)\n",
              root.c_str());
  return 0;
}

}  // namespace arbihost

/*
 * Builds a combination's display names by appending pieces to a fixed byte buffer. FirstNameOf and
 * SecondNameOf choose a builder by family: deviation, vertical, butterfly and condor share one
 * that takes a table of side marks, while box, parity and rolling have their own. The builders
 * read contracts by position, so the order of c.contracts decides which strike, month and mark end
 * up together. Each call starts with an empty buffer and shares no state with another.
 */
#include "combination/combination_names.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

// A name being built: what passes the 255th byte is cut off.
class NameText {
 public:
  void Add(std::string_view text) {
    // Clamps to the room left. size_ never exceeds kMax, so the subtraction cannot wrap. With
    // size_ at 250, a 7-byte piece adds 5 bytes and later pieces add none. The cut counts bytes
    // and may split a two-byte character.
    const size_t n = text.size() < kMax - size_ ? text.size() : kMax - size_;
    std::memcpy(bytes_ + size_, text.data(), n);
    size_ += n;
  }
  void AddInt(int value) {
    char digits[16];
    // A 32-bit int needs at most 11 characters with its sign, so the buffer suffices and the error
    // code is not checked.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Add(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // What "%.2f" prints (to_chars rounds as printf does); the whole name's cut at 255 bytes covers
  // the cut of the strike's own 256-byte buffer.
  void AddStrike(double price) {
    char text[400];  // the longest finite double has 309 integer digits
    // The longest result is a sign, 309 digits, the point and 2 decimals: 313 characters, which
    // fits.
    const auto result = std::to_chars(text, text + sizeof text, price, std::chars_format::fixed, 2);
    if (result.ec == std::errc()) Add(std::string_view(text, static_cast<size_t>(result.ptr - text)));
  }
  // The code as "%s" prints it: up to its first NUL.
  void AddCode(const OptionContract& contract) { Add(contract.target_report_code.c_str()); }
  std::string str() const { return std::string(bytes_, size_); }

 private:
  static constexpr size_t kMax = 255;
  char bytes_[kMax] = {};
  size_t size_ = 0;
};

// 20241225 / 100 is 202412, and % 100 leaves 12. January gives 1, printed without a leading zero.
int MonthOf(const OptionContract& contract) { return contract.exercise_date / 100 % 100; }

// Deviation, vertical, butterfly and condor: the code, the index's word, the month, then each
// contract's strike with its mark.
std::string MonthFamilyName(const ArbitrageCombination& c, const char* const* marks) {
  NameText name;
  name.AddCode(*c.contracts[0]);
  // Uses the combination's own option type, not the contract's warrant_type; anything but kCall
  // prints as a put.
  name.Add(c.option_type == OptionType::kCall ? "购" : "沽");
  name.AddInt(MonthOf(*c.contracts[0]));
  name.Add("月<");
  // marks carries no length: it must hold at least contract_count() entries, or this reads past
  // its end.
  for (int i = 0; i < c.contract_count(); ++i) {
    name.AddStrike(c.contracts[i]->exercise_price);
    name.Add(marks[i]);
  }
  name.Add(">");
  return name.str();
}

std::string BoxName(const ArbitrageCombination& c, bool forward) {
  const double k1 = c.contracts[0]->exercise_price;
  // Contracts 0 and 2 supply the two strikes, each printed once for the call and once for the put;
  // contracts 1 and 3 are not read.
  const double k2 = c.contracts[2]->exercise_price;
  NameText name;
  name.AddCode(*c.contracts[0]);
  name.Add("_");
  name.AddInt(MonthOf(*c.contracts[0]));
  name.Add("月<购");
  name.AddStrike(k1);
  name.Add(forward ? "(S),沽" : "(B),沽");
  name.AddStrike(k1);
  name.Add(forward ? "(B),购" : "(S),购");
  name.AddStrike(k2);
  name.Add(forward ? "(B),沽" : "(S),沽");
  name.AddStrike(k2);
  name.Add(forward ? "(S)>" : "(B)>");
  return name.str();
}

std::string ParityName(const ArbitrageCombination& c) {
  NameText name;
  name.AddCode(*c.contracts[0]);
  name.Add("_");
  name.AddInt(MonthOf(*c.contracts[0]));
  name.Add("月(");
  name.AddStrike(c.contracts[0]->exercise_price);
  name.Add(")<购(S),沽(B)>");
  return name.str();
}

// Near call, near put, far call, far put: both pairs share the code and the strike.
std::string RollingName(const ArbitrageCombination& c) {
  const int near = MonthOf(*c.contracts[0]);
  const int far = MonthOf(*c.contracts[2]);
  NameText name;
  name.AddCode(*c.contracts[0]);
  name.Add("(");
  name.AddStrike(c.contracts[0]->exercise_price);
  name.Add(")<购");
  name.AddInt(near);
  name.Add("月(B),沽");
  name.AddInt(near);
  name.Add("月(S),购");
  name.AddInt(far);
  name.Add("月(S),沽");
  name.AddInt(far);
  name.Add("月(B)>");
  return name.str();
}

// Entry i marks contract i, so a table's length must equal its family's contract count. Each pair
// of tables holds opposite sides, which is what makes the second name mirror the first.
constexpr const char* kSell[] = {"(S)"};
constexpr const char* kBuy[] = {"(B)"};
constexpr const char* kSellBuy[] = {"(S)", "(B)"};
constexpr const char* kBuySell[] = {"(B)", "(S)"};
constexpr const char* kSellBuySell[] = {"(S)", "(B)", "(S)"};
constexpr const char* kBuySellBuy[] = {"(B)", "(S)", "(B)"};
constexpr const char* kSellBuyBuySell[] = {"(S)", "(B)", "(B)", "(S)"};
constexpr const char* kBuySellSellBuy[] = {"(B)", "(S)", "(S)", "(B)"};

}  // namespace

std::string FirstNameOf(const ArbitrageCombination& c) {
  switch (c.family) {
    case CombinationFamily::kDeviation: return MonthFamilyName(c, kSell);
    case CombinationFamily::kVertical: return MonthFamilyName(c, kSellBuy);
    case CombinationFamily::kButterfly: return MonthFamilyName(c, kSellBuySell);
    case CombinationFamily::kCondor: return MonthFamilyName(c, kSellBuyBuySell);
    case CombinationFamily::kParity: return ParityName(c);
    case CombinationFamily::kBox: return BoxName(c, true);
    case CombinationFamily::kRolling: return RollingName(c);
  }
  // Reached only when family holds a value outside the cases above; the name is then empty.
  return std::string();
}

std::string SecondNameOf(const ArbitrageCombination& c) {
  switch (c.family) {
    case CombinationFamily::kDeviation: return MonthFamilyName(c, kBuy);
    case CombinationFamily::kVertical: return MonthFamilyName(c, kBuySell);
    case CombinationFamily::kButterfly: return MonthFamilyName(c, kBuySellBuy);
    case CombinationFamily::kCondor: return MonthFamilyName(c, kBuySellSellBuy);
    case CombinationFamily::kParity:
    case CombinationFamily::kRolling: return std::string();
    case CombinationFamily::kBox: return BoxName(c, false);
  }
  return std::string();
}

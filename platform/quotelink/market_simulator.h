// A moving market over an option board: each underlying on a random walk, its volatility
// drifting about its level, option books at Black-Scholes values on the model smile, and now and
// then a contract mispriced below its neighbour for a while. Pure computation: the caller writes
// the quotes where it wants them. Deterministic for a seed. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/quotelink/board_model.h"
#include "platform/vantix/board_csv.h"

namespace quotelink {

// The model board of option-board.csv rows: underlyings at their yesterday's close, volatilities
// drawn from `rng`, years to expiry counted from `date` (YYYYMMDD).
boardmodel::Board BoardFromRows(const std::vector<vantix::BoardRow>& rows, int date, boardmodel::Random& rng);

class MarketSimulator {
 public:
  // `mispricing`: the chance per contract and step that it turns mispriced (0 never).
  MarketSimulator(boardmodel::Board board, uint64_t seed, double mispricing);

  // Moves the market on by `seconds` of trading and answers every underlying's and contract's
  // quote (underlyings first, then the contracts in board order).
  const std::vector<QuoteUpdate>& Step(double seconds);

  std::size_t mispriced_now() const;
  const boardmodel::Board& board() const { return board_; }

 private:
  boardmodel::Board board_;
  boardmodel::Random rng_;
  const double mispricing_;
  std::vector<double> base_vol_;     // per underlying, the level its volatility reverts to
  std::vector<int> mispriced_steps_; // per contract, steps left mispriced (0: fairly priced)
  std::vector<double> edge_;         // per contract, how far below its neighbour while mispriced
  std::vector<QuoteUpdate> quotes_;
};

}  // namespace quotelink

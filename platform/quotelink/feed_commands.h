// Sub-commands of the quote-feed tool. Each takes the arguments after its name and answers the exit code.
#pragma once

namespace quotelink {

// load QUOTES.csv [--table FILE] [--capacity N]: writes every row into the table, then exits.
int RunLoadCommand(int argc, char** argv);

// simulate [--board FILE] [--seed N] [--interval-ms MS] [--mispricing P] [--duration S]: a moving
// market over the board until stopped.
int RunSimulateCommand(int argc, char** argv);

// replay TICKS.csv [--speed F] [--duration S]: recorded quotes at their timestamps.
int RunReplayCommand(int argc, char** argv);

// nats-bridge --nats URL [--subject 'md.>'] [--table FILE]: quote messages from NATS into the table,
// until stopped.
int RunNatsBridgeCommand(int argc, char** argv);

// Options shared by the sub-commands that write the table.
struct TableOptions {
  const char* table = nullptr;  // null: DefaultTablePath()
  unsigned capacity = 0;        // 0: kDefaultCapacity
};

// Consumes --table FILE and --capacity N at argv[*i]; true when it took one (advancing *i).
// On a bad value prints why and sets *bad.
bool TakeTableOption(int argc, char** argv, int* i, TableOptions* options, bool* bad);

}  // namespace quotelink

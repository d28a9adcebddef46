/*
 * Holds the help texts as one table and prints them. A command's help is its own text, then the
 * shared options, then its exit codes. The same table decides which words count as commands, so a
 * new entry is at once recognized and documented. It holds text only: running a command and
 * choosing between stdout and stderr is left to the caller.
 */
#include "platform/host/command_help.h"

#include <cstring>

namespace arbihost {

namespace {

// Printed after the text of each command, so an option listed here should not be repeated there.
// The default values are plain text and must be kept in step by hand with the code that applies
// them.
constexpr const char* kCommonOptions =
    "options of every command:\n"
    "  --plugin PATH        the plug-in (default ../lib/libarbimonitor.so beside arbi-host)\n"
    "  --workdir DIR        change to DIR before loading the plug-in\n"
    "  --log-file FILE      append log lines to FILE instead of stderr (SIGHUP reopens it)\n"
    "  --log-max-mb N       rotate FILE when it reaches N MB (default 0: never)\n"
    "  --log-keep N         rotated files kept, FILE.1 .. FILE.N (default 5)\n"
    "  --log-level LEVEL    debug, info, warn or error (default debug)\n"
    "  --risk-free-rate R   the rate of the table service 5016's Black-Scholes figures (default 0.02)\n"
    "  --help, -h           this help;  --version  the build (version, git revision, date)\n";

// One row of the table. The pointers refer to string literals, so nothing needs freeing.
struct Help {
  const char* command;
  const char* text;
  // Null stands for the usual 0, 1 and 2, which PrintCommandHelp fills in. A text given here
  // should contain "exit status: 0", which the command line tests look for.
  const char* exit_codes;
};

// The row with the empty name is the help of arbi-host itself. Texts must end with a newline,
// because fputs adds none and the parts are printed straight after one another.
const Help kHelp[] = {
    {"",
     "usage: arbi-host COMMAND [options] [args]\n"
     "commands:\n"
     "  functions                    list the plug-in's business functions and its build\n"
     "  once FUNC [key[:T]=value...] call FUNC once and print the reply as JSON\n"
     "  serve [--listen HOST:PORT]   serve the HTTP API and the dashboard\n"
     "  demo-data DIR                write a demonstration working directory\n"
     "'arbi-host COMMAND --help' tells more of each.\n",
     "exit status: 0 done, 1 runtime failure, 2 usage error, 3 (once) the function answered an error reply\n"},
    {"functions",
     "usage: arbi-host functions [options]\n"
     "  loads the plug-in and prints its build, then one line per business function:\n"
     "  number, name and version stamp, tab-separated\n",
     nullptr},
    {"once",
     "usage: arbi-host once FUNC [options] [key=value | key:T=value ...]\n"
     "  sends one request of one row to FUNC and prints the reply as JSON on stdout (for a\n"
     "  subscription, its first push); T is the field's type letter: I int, D double, C char, S text\n"
     "  (plain key=value is S). README lists the fields of every function.\n",
     "exit status: 0 a reply, 1 runtime failure (plug-in did not start, subscription refused, no push),\n"
     "             2 usage error (bad FUNC or field), 3 the reply is an error reply (error_no / error_code)\n"},
    {"serve",
     "usage: arbi-host serve [options] [--listen HOST:PORT] [--token-file FILE] [--web-root DIR]\n"
     "                       [--stale-ms MS] [--max-streams N]\n"
     "  --listen      the address to serve on (default 127.0.0.1:8080; port 0 picks a free one)\n"
     "  --token-file  the tokens every API request must carry: one line 'TOKEN' (reads every\n"
     "                operator), or lines 'NAME:TOKEN:OPERATORS' (operators as 7,8 or *), or JSON\n"
     "                [{\"name\":..,\"token\":..,\"operators\":[7,8]}]; needed for any non-loopback address\n"
     "  --web-root    the folder of the dashboard's index.html\n"
     "  --stale-ms    /healthz turns 503 when the quote table's newest write is older (default 10000)\n"
     "  --max-streams open subscription streams at once (default 1024); one more is answered 503\n"
     "  --publish URL also publish every subscription's pushes to NATS (arb.FUNC.HASH), open the\n"
     "                subscriptions edges ask for and answer calls on arb.call.FUNC\n"
     "  --shard CODES scan only these underlyings (510050,510300), beneath each request's code_filter\n"
     "  --relay URL   an edge: the same API from the results on NATS, without loading the plug-in\n"
     "  SIGINT or SIGTERM ends every subscription and stops; SIGHUP reopens --log-file.\n",
     nullptr},
    {"demo-data",
     "usage: arbi-host demo-data DIR [--seed N] [--date YYYYMMDD] [--force] [--busy]\n"
     "  writes if-config.xml (with a fresh random encryptkey), option-board.csv, quotes.csv,\n"
     "  quote-table.bin and trade.db into DIR (created when missing); --force replaces those files\n"
     "  when DIR already holds them. The quotes are fair but for three calls a few ticks cheap;\n"
     "  --busy gives a market full of opportunities instead (every strategy, large edges), for\n"
     "  showing and testing screens\n",
     nullptr},
};

}  // namespace

// Searches by exact name and writes the three parts in order. Nothing is written before a match,
// so after false the caller can still print an error of its own.
bool PrintCommandHelp(const std::string& command, std::FILE* out) {
  for (const Help& help : kHelp) {
    if (command != help.command) continue;
    std::fputs(help.text, out);
    std::fputs(kCommonOptions, out);
    // The fallback keeps the exit codes in the output for rows that leave them out.
    std::fputs(help.exit_codes != nullptr ? help.exit_codes : "exit status: 0 done, 1 runtime failure, 2 usage error\n",
               out);
    return true;
  }
  return false;
}

bool IsCommand(const std::string& word) {
  // Without this check the empty word would match the first row, which is not a command.
  if (word.empty()) return false;
  for (const Help& help : kHelp) {
    if (word == help.command) return true;
  }
  return false;
}

}  // namespace arbihost

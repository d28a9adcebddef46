// What the monitors over the database (2803, 2804, 2805) work with, handed down by the plug-in frame
// from its context: the log writer, the live quotes and the database session as a query function.
// Nothing here is owned; each part outlives the monitors and their late workers.
#pragma once

#include "database/session_fetch.h"

class CQZLog;
class QuoteSource;

struct MonitorParts {
  CQZLog* log = nullptr;
  QuoteSource* quotes = nullptr;
  SqlFetcher fetch;
};

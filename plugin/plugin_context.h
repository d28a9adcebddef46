// PluginContext: what the plug-in works with, gathered in one place: the host's objects, the log
// writer, the option registry (with the cost model's margin rule), the quote source and the database
// session. OnLoad makes the process's one; handlers hand its parts to the monitors they build. The
// process accessors (CQZLog::Instance() and the others) answer the same objects for code that is not
// handed them yet.
#pragma once

class CArbitrageCombiInfo;
class CQrySQL;
class CQZLog;
class QuoteSource;
struct HostServices;

struct PluginContext {
  HostServices* host = nullptr;
  CQZLog* log = nullptr;
  CArbitrageCombiInfo* registry = nullptr;
  QuoteSource* quotes = nullptr;
  CQrySQL* database = nullptr;
};

// A context over the process's objects; gives the registry its margin rule.
PluginContext MakeProcessPluginContext();

// The process's context, made on first use (OnLoad uses it first) and kept until the process ends.
const PluginContext& ProcessPluginContext();

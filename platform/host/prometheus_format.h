// A checker of the Prometheus text exposition format (version 0.0.4), for tests: the rules a scraper
// relies on, so that /metrics is checked even where promtool is not installed.
#pragma once

#include <string>

namespace arbihost {

// "" when `text` follows the format; else the first broken rule, with its line number. Checks: line
// syntax of HELP, TYPE and samples; metric and label names; quoted, escaped label values; numeric
// values; one TYPE per family, before its samples; a family's samples together; counters named
// *_total; histograms with le buckets rising and cumulative, a +Inf bucket equal to _count, and _sum.
std::string CheckPrometheusText(const std::string& text);

}  // namespace arbihost

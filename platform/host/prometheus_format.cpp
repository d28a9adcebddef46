/*
 * Checks a metrics text in the Prometheus exposition format and answers with the first fault
 * found, or "" when there is none. CheckPrometheusText reads line by line: comment lines fill the
 * table of declared types, and each sample line goes through ParseSample and is assigned to its
 * family. Histogram samples are also collected per label set, since their completeness can be
 * judged only after the last line. Faults within a line carry its number, those of a whole
 * histogram carry its family and labels.
 */
#include "platform/host/prometheus_format.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace arbihost {

namespace {

bool MetricName(const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    // A digit is accepted anywhere but first: "p99" passes and "2xx" does not.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool LabelName(const std::string& name) { return MetricName(name) && name.find(':') == std::string::npos; }

bool Value(const std::string& text, double* value) {
  if (text == "+Inf" || text == "Inf") {
    *value = INFINITY;
    return true;
  }
  if (text == "-Inf") {
    *value = -INFINITY;
    return true;
  }
  if (text == "NaN") {
    *value = NAN;
    return true;
  }
  // Needed before strtod: with empty text it would stop at the start, which is also the end, and
  // the comparison below would pass. For "12a" it stops at the "a", short of the end, and the text
  // is refused.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// name{a="x",b="y"} value [timestamp]
bool ParseSample(const std::string& line, Sample* sample, std::string* why) {
  std::size_t i = 0;
  while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
  sample->name = line.substr(0, i);
  if (!MetricName(sample->name)) {
    *why = "bad metric name '" + sample->name + "'";
    return false;
  }
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      std::size_t eq = line.find('=', i);
      if (eq == std::string::npos) {
        *why = "label without '='";
        return false;
      }
      const std::string label = line.substr(i, eq - i);
      if (!LabelName(label) || sample->labels.count(label) != 0) {
        *why = "bad or repeated label name '" + label + "'";
        return false;
      }
      i = eq + 1;
      if (i >= line.size() || line[i] != '"') {
        *why = "label value not quoted";
        return false;
      }
      ++i;
      std::string value;
      while (i < line.size() && line[i] != '"') {
        // Handled before the closing quote is looked for, so an escaped quote does not end the
        // value: a\"b is read as a"b. The backslash and the character after it are consumed
        // together.
        if (line[i] == '\\') {
          if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"' && line[i + 1] != 'n')) {
            *why = "bad escape in a label value";
            return false;
          }
          value += line[i + 1] == 'n' ? '\n' : line[i + 1];
          i += 2;
        } else {
          value += line[i++];
        }
      }
      if (i >= line.size()) {
        *why = "unterminated label value";
        return false;
      }
      ++i;
      sample->labels[label] = value;
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i >= line.size()) {
      *why = "unterminated label set";
      return false;
    }
    ++i;
  }
  if (i >= line.size() || line[i] != ' ') {
    *why = "no blank before the value";
    return false;
  }
  // Splits at blanks: "3 1700000000000" gives a value and a timestamp, and a third word makes the
  // line bad. With nothing after the blank, value_text is empty and Value refuses it.
  std::istringstream rest(line.substr(i + 1));
  std::string value_text;
  std::string timestamp;
  std::string extra;
  rest >> value_text >> timestamp >> extra;
  if (!Value(value_text, &sample->value) || !extra.empty()) {
    *why = "bad value '" + value_text + "'";
    return false;
  }
  return true;
}

// Maps a sample to the family its TYPE line declared. With lat declared a histogram, lat_bucket,
// lat_sum and lat_count all give "lat". The suffix is cut only when such a declaration has been
// seen, so a gauge called queue_count keeps its full name.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      const std::string base = name.substr(0, name.size() - s.size());
      auto it = types.find(base);
      if (it != types.end() && (it->second == "histogram" || it->second == "summary")) return base;
    }
  }
  return name;
}

// Identifies one series of a histogram. Without "le", the samples lat_bucket{path="/a",le="1"} and
// lat_sum{path="/a"} both give "path=/a;" and meet in the same Series. The map is taken by value,
// so the caller keeps its "le".
std::string LabelKey(std::map<std::string, std::string> labels) {
  labels.erase("le");
  std::string key;
  for (const auto& [k, v] : labels) key += k + "=" + v + ";";
  return key;
}

}  // namespace

std::string CheckPrometheusText(const std::string& text) {
  if (!text.empty() && text.back() != '\n') return "the text does not end with a line end";
  std::map<std::string, std::string> types;
  std::set<std::string> helped;
  std::set<std::string> finished;  // families whose samples are over
  std::string current;
  struct Series {
    std::vector<std::pair<double, double>> buckets;  // (le, count)
    bool has_sum = false;
    bool has_count = false;
    double count = 0;
  };
  std::map<std::string, std::map<std::string, Series>> histograms;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&number](const std::string& why) { return "line " + std::to_string(number) + ": " + why; };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream words(line);
      std::string hash, kind, name, rest;
      words >> hash >> kind >> name;
      // "#note" is read as a single word and so is skipped here as well.
      if (hash != "#" || (kind != "HELP" && kind != "TYPE")) continue;  // a plain comment
      if (!MetricName(name)) return fail("bad metric name '" + name + "' in " + kind);
      if (kind == "HELP") {
        if (!helped.insert(name).second) return fail("second HELP for " + name);
        continue;
      }
      words >> rest;
      static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
      if (kTypes.count(rest) == 0) return fail("unknown type '" + rest + "'");
      if (types.count(name) != 0) return fail("second TYPE for " + name);
      // Both tests are needed: the family being read is in current and joins finished only when
      // another family begins.
      if (finished.count(name) != 0 || current == name) return fail("TYPE of " + name + " after its samples");
      if (rest == "counter" && (name.size() < 6 || name.compare(name.size() - 6, 6, "_total") != 0)) {
        return fail("counter " + name + " is not named *_total");
      }
      types[name] = rest;
      continue;
    }
    Sample sample;
    std::string why;
    if (!ParseSample(line, &sample, &why)) return fail(why);
    const std::string family = FamilyOf(sample.name, types);
    if (family != current) {
      // For samples of a, then b, then a again, the step to b puts a into finished, so the return
      // to a fails here. That is how interleaved families are found.
      if (finished.count(family) != 0) return fail("samples of " + family + " are not together");
      if (!current.empty()) finished.insert(current);
      current = family;
    }
    auto type = types.find(family);
    if (type == types.end() || type->second != "histogram") continue;
    Series& series = histograms[family][LabelKey(sample.labels)];
    if (sample.name == family + "_bucket") {
      auto le = sample.labels.find("le");
      double bound = 0;
      if (le == sample.labels.end() || !Value(le->second, &bound)) return fail("bucket of " + family + " without le");
      // Bounds must rise strictly, while counts may stay level, as each bucket includes the ones
      // below it. After (0.1, 3), the bucket (0.5, 3) passes, but (0.5, 2) and a second 0.1 fail.
      if (!series.buckets.empty() &&
          (bound <= series.buckets.back().first || sample.value < series.buckets.back().second)) {
        return fail("buckets of " + family + " do not rise or are not cumulative");
      }
      series.buckets.emplace_back(bound, sample.value);
    } else if (sample.name == family + "_sum") {
      series.has_sum = true;
    } else if (sample.name == family + "_count") {
      series.has_count = true;
      series.count = sample.value;
    } else {
      return fail("histogram " + family + " has a sample " + sample.name);
    }
  }
  // These checks need the whole series, because _sum and _count may come before or after the
  // buckets.
  for (const auto& [family, all] : histograms) {
    for (const auto& [labels, series] : all) {
      if (series.buckets.empty() || !std::isinf(series.buckets.back().first)) {
        return "histogram " + family + " {" + labels + "} has no +Inf bucket";
      }
      if (!series.has_sum || !series.has_count) return "histogram " + family + " {" + labels + "} lacks _sum or _count";
      // The +Inf bucket takes in every observation, so it has to equal the total in _count.
      if (series.buckets.back().second != series.count) {
        return "histogram " + family + " {" + labels + "}: the +Inf bucket is not _count";
      }
    }
  }
  return "";
}

}  // namespace arbihost

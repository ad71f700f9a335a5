#pragma once
// A console reporter that also remembers the items-per-second figure of each
// run by name, so a benchmark can print the ratio of two runs at the end.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) m_rates[run.benchmark_name()] = rate->second.value;
    }
  }
  const std::map<std::string, double> &rates() const { return m_rates; }
  // The rate of one run, 0 when it did not run.
  double rate(const std::string &name) const {
    const auto it = m_rates.find(name);
    return it == m_rates.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> m_rates;
};

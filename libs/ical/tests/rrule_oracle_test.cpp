// Recurrence expansion against two outside implementations on generated rules: libical's
// iterator (through a small C harness) and python3-dateutil. Known deviations, left out of
// the comparison on purpose:
//  - DTSTART is always our first instance, whether or not it matches the rule: instances
//    at or before DTSTART are not compared.
//  - BYSETPOS selects among all candidates of DTSTART's period, those before DTSTART
//    included: with BYSETPOS the first period is not compared.
//  - Skipped dates are never clamped (the 31st of a 30-day month does not exist); both
//    oracles agree here, so this is compared.
//  - The caps of 500,000 periods and 10,000 instances: horizons are chosen below them.
// Each oracle also has faults of its own, where the other one agrees with us; those rules
// are compared with the other oracle only (see skipped_by_*). Oracles' lists are compared
// as sorted sets: libical yields the BYHOUR and BYMINUTE values of a period in list order
// and repeats a repeated BYDAY day.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "libs/ical/rrule.h"
#include "testing/run_program.h"

namespace nimbrel::ical {
namespace {

struct Sample {
  std::string rule;
  DateTime start;
  DateTime horizon;
  DateTime compare_from;  // instances before this are not compared
};

std::string pick_list(std::mt19937& rng, int low, int high, int max_items, bool negative) {
  std::uniform_int_distribution<int> count(1, max_items), value(low, high), sign(0, 3);
  std::string out;
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    int v = value(rng);
    if (negative && sign(rng) == 0) v = -v;
    out += (i ? "," : "") + std::to_string(v);
  }
  return out;
}

std::vector<Sample> generate(std::size_t how_many) {
  std::mt19937 rng(20241027);
  const char* weekdays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  const char* freqs[] = {"MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto in = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  std::vector<Sample> out;
  while (out.size() < how_many) {
    const int f = in(0, 5);
    std::string rule = std::string("FREQ=") + freqs[f];
    if (chance(40)) rule += ";INTERVAL=" + std::to_string(in(2, 3));
    const bool monthly_or_yearly = f >= 4;
    if (chance(30)) rule += ";BYMONTH=" + pick_list(rng, 1, 12, 3, false);
    if (f >= 4 && chance(25)) rule += ";BYMONTHDAY=" + pick_list(rng, 1, 31, 3, true);
    if (f == 5 && chance(15)) rule += ";BYYEARDAY=" + pick_list(rng, 1, 366, 3, true);
    if (f == 5 && chance(15) && rule.find("BYYEARDAY") == std::string::npos && rule.find("BYMONTH") == std::string::npos)
      rule += ";BYWEEKNO=" + pick_list(rng, 1, 53, 2, true);
    bool by_day = false;
    if (chance(45)) {
      by_day = true;
      rule += ";BYDAY=";
      const int n = in(1, 3);
      for (int i = 0; i < n; ++i) {
        if (i) rule += ",";
        const bool ordinal = monthly_or_yearly && rule.find("BYMONTHDAY") == std::string::npos &&
                             rule.find("BYYEARDAY") == std::string::npos && rule.find("BYWEEKNO") == std::string::npos &&
                             chance(50);
        if (ordinal) rule += std::to_string(in(1, 4) * (chance(30) ? -1 : 1));
        rule += weekdays[in(0, 6)];
      }
    }
    if (f >= 2 && chance(20)) rule += ";BYHOUR=" + pick_list(rng, 0, 23, 2, false);
    if (f >= 1 && chance(15)) rule += ";BYMINUTE=" + pick_list(rng, 0, 59, 2, false);
    const bool set_pos = monthly_or_yearly && by_day && chance(25);
    if (set_pos) rule += ";BYSETPOS=" + pick_list(rng, 1, 3, 2, true);
    if (f == 3 && chance(30)) rule += std::string(";WKST=") + weekdays[in(0, 6)];

    const int year = in(1998, 2030);
    const auto month = static_cast<unsigned>(in(1, 12));
    const auto day = static_cast<unsigned>(in(1, static_cast<int>(days_in_month(year, month))));
    const DateTime start{days_from_ymd(year, month, day), in(0, 23) * 3600 + in(0, 3) * 15 * 60, 0};
    const std::int64_t span_days[] = {2, 10, 400, 400, 1200, 7000};
    const DateTime horizon{start.days + span_days[f], 0, 0};
    DateTime compare_from = start;
    if (set_pos) {
      const Ymd d = start.ymd();
      compare_from = f == 4 ? DateTime::midnight(d.month == 12 ? days_from_ymd(d.year + 1, 1, 1) : days_from_ymd(d.year, d.month + 1, 1))
                            : DateTime::midnight(days_from_ymd(d.year + 1, 1, 1));
    }
    out.push_back({rule, start, horizon, compare_from});
  }
  return out;
}

bool has(std::string_view rule, std::string_view part) { return rule.find(part) != std::string_view::npos; }

// libical counts weekly intervals in Sunday-based weeks whatever WKST says; expands a
// YEARLY BYMONTHDAY in DTSTART's month only; finds nothing for BYYEARDAY limited by
// BYMONTHDAY or BYMONTH, nor for BYWEEKNO without BYDAY; crashes on a negative BYWEEKNO;
// and applies BYSETPOS per day rather than per period when BYHOUR or BYMINUTE expand,
// and per month in a YEARLY rule.
bool skipped_by_libical(std::string_view rule) {
  return has(rule, "WKST=") || has(rule, "BYWEEKNO=-") || (has(rule, "BYWEEKNO") && !has(rule, "BYDAY")) ||
         (has(rule, "FREQ=WEEKLY") && has(rule, "INTERVAL")) ||
         (has(rule, "BYSETPOS") && (has(rule, "BYHOUR") || has(rule, "BYMINUTE") || has(rule, "FREQ=YEARLY"))) ||
         (has(rule, "BYYEARDAY") && has(rule, "BYMONTH")) || (has(rule, "FREQ=YEARLY") && has(rule, "BYMONTHDAY") && !has(rule, "BYMONTH=")) ||
         (has(rule, "BYYEARDAY") && has(rule, "BYMONTHDAY"));
}

// dateutil yields nothing when a BYDAY list mixes days with and without ordinals, and
// takes all seven days of a BYWEEKNO week when BYDAY is absent (we take DTSTART's weekday,
// as libical does).
bool skipped_by_dateutil(std::string_view rule) {
  if (has(rule, "BYWEEKNO") && !has(rule, "BYDAY")) return true;
  const auto at = rule.find("BYDAY=");
  if (at == std::string_view::npos) return false;
  std::string_view days = rule.substr(at + 6);
  days = days.substr(0, days.find(';'));
  bool with = false, without = false;
  for (std::size_t pos = 0; pos <= days.size();) {
    const auto comma = std::min(days.find(',', pos), days.size());
    (comma - pos > 2 ? with : without) = true;
    pos = comma + 1;
  }
  return with && without;
}

std::string basic(const DateTime& t) { return format_basic_date_time(t); }

std::vector<std::string> ours(const Sample& s) {
  const auto rule = parse_rrule(s.rule);
  EXPECT_TRUE(rule) << s.rule;
  std::vector<std::string> out;
  if (!rule) return out;
  for (const auto& t : expand_rrule(*rule, s.start, std::nullopt, s.horizon))
    if (t > s.compare_from) out.push_back(basic(t));
  return out;
}

struct OracleList {
  std::vector<std::string> times;  // sorted, no repeats
  bool capped = false;             // the oracle stopped at its limit of 400
};

std::vector<OracleList> oracle(std::vector<std::string> argv, const std::vector<Sample>& samples) {
  std::string input;
  for (const auto& s : samples) input += s.rule + "\t" + basic(s.start) + "\t" + basic(s.horizon) + "\n";
  const auto result = nimbrel::testing::run_program(std::move(argv), {.input = input});
  EXPECT_TRUE(result && result->exit_code == 0);
  std::vector<OracleList> out;
  if (!result) return out;
  std::istringstream lines(result->output);
  std::string line;
  for (std::size_t i = 0; std::getline(lines, line) && i < samples.size(); ++i) {
    OracleList list;
    std::istringstream words(line);
    std::size_t raw = 0;
    for (std::string word; words >> word; ++raw)
      if (word > basic(samples[i].compare_from)) list.times.push_back(word);
    std::sort(list.times.begin(), list.times.end());
    list.times.erase(std::unique(list.times.begin(), list.times.end()), list.times.end());
    list.capped = raw >= 400;
    out.push_back(std::move(list));
  }
  EXPECT_EQ(out.size(), samples.size());
  return out;
}

// Compares where both lists are complete; an oracle capped at 400 is compared on its prefix.
void compare(const std::vector<Sample>& samples, const std::vector<OracleList>& theirs, std::string_view who) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < samples.size() && i < theirs.size(); ++i) {
    auto mine = ours(samples[i]);
    auto other = theirs[i].times;
    if (theirs[i].capped) {
      const std::size_t n = std::min<std::size_t>(300, other.size());
      other.resize(n);
      if (mine.size() > n) mine.resize(n);
    }
    if (mine != other && ++differing <= 10) {
      ADD_FAILURE() << who << " disagrees on " << samples[i].rule << " from " << basic(samples[i].start)
                    << "\n ours:   " << ::testing::PrintToString(std::vector(mine.begin(), mine.begin() + std::min<std::size_t>(mine.size(), 8)))
                    << "\n theirs: " << ::testing::PrintToString(std::vector(other.begin(), other.begin() + std::min<std::size_t>(other.size(), 8)));
    }
  }
  EXPECT_EQ(differing, 0u) << who;
}

std::vector<Sample> samples_for(bool (*skipped)(std::string_view)) {
  std::vector<Sample> out;
  for (auto& s : generate(600))
    if (!skipped(s.rule)) out.push_back(std::move(s));
  EXPECT_GT(out.size(), 400u);
  return out;
}

TEST(RruleOracles, Libical) {
  const auto samples = samples_for(skipped_by_libical);
  compare(samples, oracle({NIMBREL_LIBICAL_RRULE}, samples), "libical");
}

TEST(RruleOracles, Dateutil) {
  const auto samples = samples_for(skipped_by_dateutil);
  compare(samples, oracle({NIMBREL_PYTHON3, NIMBREL_ORACLES "/dateutil_rrule.py"}, samples), "dateutil");
}

}  // namespace
}  // namespace nimbrel::ical

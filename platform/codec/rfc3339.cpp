/*
 * Converts between 64-bit nanosecond counts and date-time text. Formatting splits the count into
 * whole seconds and a fraction that is not negative, then takes the fields from chrono's calendar
 * types. Parsing moves one cursor from left to right, so the first error met is the one returned;
 * the fields are then summed in seconds, the zone offset is subtracted and the total is scaled
 * with overflow checks. Both directions treat times before the epoch separately, because the
 * fraction counts forward while the total is negative.
 */
#include "platform/codec/rfc3339.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace nimbrel::codec {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The width is a minimum, filled with leading zeros: 5 at width 2 gives "05". The buffer holds any
// 64-bit value with its sign, and the widths passed here go no higher than 9.
void append_digits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  out.append(buf, static_cast<std::size_t>(n));
}

// A cursor over the text with the failure rules of the reader: running out of text where
// something is expected is `too_short`, a wrong character is `invalid`.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t left() const { return text_.size() - pos_; }
  // Neither this nor `skip` checks the end, so callers test `at_end` or `left` first.
  char peek() const { return text_[pos_]; }
  void skip(std::size_t n) { pos_ += n; }
  std::string_view rest() const { return text_.substr(pos_); }

  // Length is tested before the characters, so a lone "x" where two digits are due is too_short,
  // not invalid. The cursor moves only on success.
  Result<int, Rfc3339Error> digits(int count) {
    if (left() < static_cast<std::size_t>(count)) return fail(Rfc3339Error::too_short);
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return fail(Rfc3339Error::invalid);
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    return value;
  }

  Result<void, Rfc3339Error> expect(char c) {
    if (at_end()) return fail(Rfc3339Error::too_short);
    if (text_[pos_] != c) return fail(Rfc3339Error::invalid);
    ++pos_;
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A read error passes through unchanged, so callers need one check for both kinds of failure. The
// bounds are inclusive.
Result<int, Rfc3339Error> ranged(Result<int, Rfc3339Error> value, int low, int high) {
  if (value && (*value < low || *value > high)) return fail(Rfc3339Error::out_of_range);
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The zone's offset east of UTC in seconds.
Result<int, Rfc3339Error> read_zone(Scanner& s, Rfc3339Zones zones) {
  if (s.at_end()) return fail(Rfc3339Error::too_short);
  if (s.peek() == 'Z' || s.peek() == 'z') {
    s.skip(1);
    return 0;
  }
  // With "UT" only two characters are left, so this is skipped and the sign test below returns
  // invalid.
  if (zones == Rfc3339Zones::offsets_or_utc_name && s.left() >= 3 && iequals(s.rest().substr(0, 3), "UTC")) {
    s.skip(3);
    return 0;
  }
  int sign = 0;
  if (s.peek() == '+') sign = 1;
  if (s.peek() == '-') sign = -1;
  if (sign == 0) return fail(Rfc3339Error::invalid);
  s.skip(1);
  auto hours = s.digits(2);
  if (!hours) return fail(hours.error());
  if (auto colon = s.expect(':'); !colon) return fail(colon.error());
  auto minutes = ranged(s.digits(2), 0, 59);
  if (!minutes) return fail(minutes.error());
  // Hours are checked after the minutes are read, so "+24:6" is too_short while "+24:00" is out of
  // range.
  if (*hours > 23) return fail(Rfc3339Error::out_of_range);
  // "-05:30" gives -(18000 + 1800) = -19800; the caller subtracts it, which moves the instant
  // later.
  return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

std::string_view message(Rfc3339Error error) {
  switch (error) {
    case Rfc3339Error::invalid: return "input contains invalid characters";
    case Rfc3339Error::too_short: return "premature end of input";
    case Rfc3339Error::out_of_range: return "input is out of range";
    case Rfc3339Error::too_long: return "trailing input";
  }
  return "input contains invalid characters";
}

std::string format_rfc3339(UtcTime time, FractionDigits fraction, UtcSuffix suffix) {
  // Whole seconds and the fraction counted forward from them, without converting seconds
  // back to nanoseconds (that overflows near the earliest instant).
  std::int64_t count = time.time_since_epoch().count();
  // Division truncates towards zero, so -1 ns gives a remainder of -1 and 0 seconds. The
  // correction turns that into 999'999'999 and -1, which prints as 23:59:59.999999999 on the day
  // before the epoch.
  std::int64_t sub = count % 1'000'000'000;
  std::int64_t whole = count / 1'000'000'000;
  if (sub < 0) sub += 1'000'000'000, whole -= 1;
  std::chrono::sys_seconds secs{seconds{whole}};
  // Rounds down also before 1970, so the time of day left over is between 0 and 86399 seconds.
  auto day = std::chrono::floor<days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};

  std::string out;
  out.reserve(36);
  int year = static_cast<int>(ymd.year());
  if (year < 0) out.push_back('-');
  if (year > 9999) out.push_back('+');
  append_digits(out, std::abs(year), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  append_digits(out, hms.hours().count(), 2);
  out.push_back(':');
  append_digits(out, hms.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, hms.seconds().count(), 2);

  int digits = 0;
  switch (fraction) {
    case FractionDigits::shortest:
      // 250'000'000 divides by a million, so 3 digits hold it; 123'456'000 divides only by a
      // thousand and takes 6.
      digits = sub == 0 ? 0 : sub % 1'000'000 == 0 ? 3 : sub % 1'000 == 0 ? 6 : 9;
      break;
    case FractionDigits::none: digits = 0; break;
    case FractionDigits::milliseconds: digits = 3; break;
    case FractionDigits::microseconds: digits = 6; break;
    case FractionDigits::nanoseconds: digits = 9; break;
  }
  if (digits > 0) {
    std::int64_t scaled = sub;
    // Cuts and does not round: at 3 digits 123'456'789 is divided six times and leaves 123.
    // Rounding up could carry into the seconds, which are already written.
    for (int i = digits; i < 9; ++i) scaled /= 10;
    out.push_back('.');
    append_digits(out, scaled, digits);
  }
  out += suffix == UtcSuffix::z ? "Z" : "+00:00";
  return out;
}

Result<UtcTime, Rfc3339Error> parse_rfc3339(std::string_view text, Rfc3339Zones zones) {
  Scanner s(text);
  // Each field is range-checked as soon as it is read; the day is checked against its
  // month only once the whole text has been read.
  auto year = s.digits(4);
  if (!year) return fail(year.error());
  if (auto r = s.expect('-'); !r) return fail(r.error());
  auto month = ranged(s.digits(2), 1, 12);
  if (!month) return fail(month.error());
  if (auto r = s.expect('-'); !r) return fail(r.error());
  auto day = ranged(s.digits(2), 1, 31);
  if (!day) return fail(day.error());

  if (s.at_end()) return fail(Rfc3339Error::too_short);
  if (char c = s.peek(); c != 'T' && c != 't' && c != ' ') return fail(Rfc3339Error::invalid);
  s.skip(1);

  auto hour = ranged(s.digits(2), 0, 23);
  if (!hour) return fail(hour.error());
  if (auto r = s.expect(':'); !r) return fail(r.error());
  auto minute = ranged(s.digits(2), 0, 59);
  if (!minute) return fail(minute.error());
  if (auto r = s.expect(':'); !r) return fail(r.error());
  // Second 60 is accepted in any minute and carries over in the sum below: 10:00:60 becomes
  // 10:01:00.
  auto second = ranged(s.digits(2), 0, 60);
  if (!second) return fail(second.error());

  std::int64_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.skip(1);
    if (s.at_end()) return fail(Rfc3339Error::too_short);
    int count = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      // Later digits are still consumed but not added, so a fraction of any length cannot overflow
      // `nanos`.
      if (count < 9) nanos = nanos * 10 + (s.peek() - '0');
      ++count;
      s.skip(1);
    }
    if (count == 0) return fail(Rfc3339Error::invalid);
    // Scales a short fraction to nanoseconds: ".5" has one digit and is multiplied by ten eight
    // times, giving 500'000'000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  auto offset = read_zone(s, zones);
  if (!offset) return fail(offset.error());
  if (!s.at_end()) return fail(Rfc3339Error::too_long);

  std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                  std::chrono::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return fail(Rfc3339Error::out_of_range);

  // Years 0000 to 9999 are some 3e11 seconds from the epoch: no overflow in seconds.
  std::int64_t total_seconds = std::chrono::sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} +
                               *hour * 3600 + *minute * 60 + *second - *offset;
  // For 1969-12-31T23:59:59.5Z the total of -1 s and 500'000'000 ns becomes 0 s and -500'000'000
  // ns. At the earliest instant, -9223372037 s would overflow in nanoseconds, while -9223372036 s
  // and -854'775'808 ns just fit.
  if (total_seconds < 0 && nanos > 0) {
    // Borrow a second so that the product stays in range down to the earliest instant.
    total_seconds += 1;
    nanos -= 1'000'000'000;
  }
  std::int64_t total_nanos = 0;
  // The product is tested first, and the fraction is added only if it fits.
  if (__builtin_mul_overflow(total_seconds, std::int64_t{1'000'000'000}, &total_nanos) ||
      __builtin_add_overflow(total_nanos, nanos, &total_nanos)) {
    return fail(Rfc3339Error::out_of_range);
  }
  return UtcTime{nanoseconds{total_nanos}};
}

}  // namespace nimbrel::codec

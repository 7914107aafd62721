#include "testing/fakeserver/merge3.h"

#include <span>
#include <vector>

namespace nimbrel::fakeserver {

namespace {

using Lines = std::vector<std::string_view>;
using Span = std::span<const std::string_view>;

// Each line with its line feed; the last may lack one.
Lines split_lines(std::string_view text) {
  Lines out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// One hunk of a diff: lines [i1, i1 + chg1) of the old side became [i2, i2 + chg2).
struct Change {
  long i1 = 0, chg1 = 0, i2 = 0, chg2 = 0;
};

// Marks the lines of `a` and `b` outside a shortest edit script's common subsequence
// (Myers' greedy algorithm, the trace kept for the way back).
void mark_edits(Span a, Span b, std::vector<bool>& del, std::vector<bool>& ins) {
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  if (n == 0 || m == 0) {
    del.assign(a.size(), true);
    ins.assign(b.size(), true);
    return;
  }
  const long max = n + m;
  std::vector<long> v(2 * max + 2, 0);
  std::vector<std::vector<long>> trace;  // v[-d..d] as it stood before round d
  long end_d = 0;
  for (long d = 0; d <= max; ++d) {
    trace.emplace_back(v.begin() + (max - d), v.begin() + (max + d + 1));
    bool done = false;
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[max + k - 1] < v[max + k + 1])) ? v[max + k + 1] : v[max + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[max + k] = x;
      if (x >= n && y >= m) {
        done = true;
        break;
      }
    }
    if (done) {
      end_d = d;
      break;
    }
  }
  del.assign(a.size(), false);
  ins.assign(b.size(), false);
  long x = n, y = m;
  for (long d = end_d; d > 0; --d) {
    const auto& prev = trace[static_cast<std::size_t>(d)];  // round d - 1's values, from k = -d
    auto at = [&](long k) { return prev[static_cast<std::size_t>(k + d)]; };
    const long k = x - y;
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const long pk = down ? k + 1 : k - 1;
    const long px = at(pk), py = px - pk;
    while (x > px + (down ? 0 : 1) && y > py + (down ? 1 : 0)) --x, --y;  // the snake
    if (down) ins[static_cast<std::size_t>(py)] = true;
    else del[static_cast<std::size_t>(px)] = true;
    x = px, y = py;
  }
}

// The hunks from `a` to `b`. A run of only added or only removed lines is slid as far
// down as equal lines allow, short of the next hunk, as git places it.
std::vector<Change> diff(Span a, Span b) {
  const std::size_t n = a.size(), m = b.size();
  std::size_t pre = 0;
  while (pre < n && pre < m && a[pre] == b[pre]) ++pre;
  std::size_t suf = 0;
  while (suf < n - pre && suf < m - pre && a[n - 1 - suf] == b[m - 1 - suf]) ++suf;
  std::vector<bool> del_mid, ins_mid;
  mark_edits(a.subspan(pre, n - pre - suf), b.subspan(pre, m - pre - suf), del_mid, ins_mid);

  std::vector<Change> out;
  std::size_t i = 0, j = 0;
  const std::size_t dn = del_mid.size(), im = ins_mid.size();
  while (i < dn || j < im) {
    if (i < dn && j < im && !del_mid[i] && !ins_mid[j]) {
      ++i, ++j;
      continue;
    }
    Change c{static_cast<long>(pre + i), 0, static_cast<long>(pre + j), 0};
    while (i < dn && del_mid[i]) ++i, ++c.chg1;
    while (j < im && ins_mid[j]) ++j, ++c.chg2;
    out.push_back(c);
  }
  for (std::size_t h = 0; h < out.size(); ++h) {
    Change& c = out[h];
    const long next1 = h + 1 < out.size() ? out[h + 1].i1 : static_cast<long>(n);
    const long next2 = h + 1 < out.size() ? out[h + 1].i2 : static_cast<long>(m);
    if (c.chg2 == 0) {
      while (c.i1 + c.chg1 < next1 && a[c.i1] == a[c.i1 + c.chg1]) ++c.i1, ++c.i2;
    } else if (c.chg1 == 0) {
      while (c.i2 + c.chg2 < next2 && b[c.i2] == b[c.i2 + c.chg2]) ++c.i1, ++c.i2;
    }
  }
  return out;
}

// One region of the result: mode 0 both changed (a conflict), 1 current's change, 2
// incoming's change, 4 both changed alike; i0, i1, i2 in base, current and incoming.
struct Merge {
  int mode = 0;
  long i0 = 0, chg0 = 0, i1 = 0, chg1 = 0, i2 = 0, chg2 = 0;
};

// A region that touches the previous one joins it; different kinds joined are a conflict.
void append_merge(std::vector<Merge>& out, int mode, long i0, long chg0, long i1, long chg1, long i2, long chg2) {
  if (!out.empty()) {
    Merge& m = out.back();
    if (i1 <= m.i1 + m.chg1 || i2 <= m.i2 + m.chg2) {
      if (mode != m.mode) m.mode = 0;
      m.chg0 = i0 + chg0 - m.i0;
      m.chg1 = i1 + chg1 - m.i1;
      m.chg2 = i2 + chg2 - m.i2;
      return;
    }
  }
  out.push_back(Merge{mode, i0, chg0, i1, chg1, i2, chg2});
}

bool same_lines(const Lines& x, long xi, const Lines& y, long yi, long count) {
  for (long k = 0; k < count; ++k)
    if (x[static_cast<std::size_t>(xi + k)] != y[static_cast<std::size_t>(yi + k)]) return false;
  return true;
}

std::vector<Merge> regions(const Lines& base, const Lines& cur, const Lines& inc) {
  const auto d1 = diff(base, cur), d2 = diff(base, inc);
  const long n0 = static_cast<long>(base.size());
  std::vector<Merge> out;
  std::size_t h1 = 0, h2 = 0;
  while (h1 < d1.size() && h2 < d2.size()) {
    const Change& x1 = d1[h1];
    const Change& x2 = d2[h2];
    if (x1.i1 + x1.chg1 < x2.i1) {
      append_merge(out, 1, x1.i1, x1.chg1, x1.i2, x1.chg2, x2.i2 - x2.i1 + x1.i1, x1.chg1);
      ++h1;
      continue;
    }
    if (x2.i1 + x2.chg1 < x1.i1) {
      append_merge(out, 2, x2.i1, x2.chg1, x1.i2 - x1.i1 + x2.i1, x2.chg1, x2.i2, x2.chg2);
      ++h2;
      continue;
    }
    if (x1.i1 != x2.i1 || x1.chg1 != x2.chg1 || x1.chg2 != x2.chg2 || !same_lines(cur, x1.i2, inc, x2.i2, x1.chg2)) {
      const long off = x1.i1 - x2.i1;
      const long ffo = off + x1.chg1 - x2.chg1;
      long i0 = x1.i1, i1 = x1.i2, i2 = x2.i2;
      if (off > 0) {
        i0 -= off;
        i1 -= off;
      } else {
        i2 += off;
      }
      long chg0 = x1.i1 + x1.chg1 - i0, chg1 = x1.i2 + x1.chg2 - i1, chg2 = x2.i2 + x2.chg2 - i2;
      if (ffo < 0) {
        chg0 -= ffo;
        chg1 -= ffo;
      } else {
        chg2 += ffo;
      }
      append_merge(out, 0, i0, chg0, i1, chg1, i2, chg2);
    }
    const long end1 = x1.i1 + x1.chg1, end2 = x2.i1 + x2.chg1;
    if (end1 >= end2) ++h2;
    if (end2 >= end1) ++h1;
  }
  for (; h1 < d1.size(); ++h1) {
    const Change& x1 = d1[h1];
    append_merge(out, 1, x1.i1, x1.chg1, x1.i2, x1.chg2, x1.i1 + static_cast<long>(inc.size()) - n0, x1.chg1);
  }
  for (; h2 < d2.size(); ++h2) {
    const Change& x2 = d2[h2];
    append_merge(out, 2, x2.i1, x2.chg1, x2.i1 + static_cast<long>(cur.size()) - n0, x2.chg1, x2.i2, x2.chg2);
  }
  return out;
}

// A conflict narrows to the lines where the two sides differ; lines they share stay once.
std::vector<Merge> refine(std::vector<Merge> in, const Lines& cur, const Lines& inc) {
  std::vector<Merge> out;
  for (Merge m : in) {
    if (m.mode != 0 || m.chg1 == 0 || m.chg2 == 0) {
      out.push_back(m);
      continue;
    }
    const auto sub = diff(Span(cur).subspan(static_cast<std::size_t>(m.i1), static_cast<std::size_t>(m.chg1)),
                          Span(inc).subspan(static_cast<std::size_t>(m.i2), static_cast<std::size_t>(m.chg2)));
    if (sub.empty()) {
      m.mode = 4;
      out.push_back(m);
      continue;
    }
    for (std::size_t k = 0; k < sub.size(); ++k) {
      Merge part = k == 0 ? m : Merge{};
      part.mode = 0;
      part.i1 = m.i1 + sub[k].i1;
      part.chg1 = sub[k].chg1;
      part.i2 = m.i2 + sub[k].i2;
      part.chg2 = sub[k].chg2;
      out.push_back(part);
    }
  }
  return out;
}

bool has_alnum(const Lines& lines, long from, long count) {
  for (long k = 0; k < count; ++k)
    for (char ch : lines[static_cast<std::size_t>(from + k)]) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
  return false;
}

// Conflicts at most three lines apart, or apart by lines without a letter or digit, become
// one: fewer, larger regions read more easily.
void join_close_conflicts(std::vector<Merge>& merges, const Lines& cur) {
  for (std::size_t k = 0; k + 1 < merges.size();) {
    Merge& m = merges[k];
    const Merge& next = merges[k + 1];
    const long begin = m.i1 + m.chg1, end = next.i1;
    if (m.mode != 0 || next.mode != 0 || (end - begin > 3 && has_alnum(cur, begin, end - begin))) {
      ++k;
      continue;
    }
    m.chg1 = next.i1 + next.chg1 - m.i1;
    m.chg2 = next.i2 + next.chg2 - m.i2;
    merges.erase(merges.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  }
}

// 1 when line i ends in CR LF, 0 in LF alone, -1 when it cannot be told.
int crlf_at(const Lines& lines, long i) {
  const long n = static_cast<long>(lines.size());
  auto ends_crlf = [&](long at) {
    auto l = lines[static_cast<std::size_t>(at)];
    return l.size() > 1 && l[l.size() - 2] == '\r';
  };
  if (i < n - 1) return ends_crlf(i) ? 1 : 0;
  if (n == 0) return -1;
  auto last = lines[static_cast<std::size_t>(i)];
  if (!last.empty() && last.back() == '\n') return ends_crlf(i) ? 1 : 0;
  if (i == 0) return -1;
  return ends_crlf(i - 1) ? 1 : 0;
}

void copy_lines(std::string& out, const Lines& lines, long from, long count) {
  for (long k = 0; k < count; ++k) out += lines[static_cast<std::size_t>(from + k)];
}

}  // namespace

std::string merge_lines_union(std::string_view base_text, std::string_view current_text,
                              std::string_view incoming_text) {
  const Lines base = split_lines(base_text), cur = split_lines(current_text), inc = split_lines(incoming_text);
  auto merges = refine(regions(base, cur, inc), cur, inc);
  join_close_conflicts(merges, cur);

  std::string out;
  long i = 0;
  for (Merge& m : merges) {
    if (m.mode == 0) m.mode = 3;
    if ((m.mode & 3) == 0) continue;
    copy_lines(out, cur, i, m.i1 - i);
    if (m.mode & 1) {
      copy_lines(out, cur, m.i1, m.chg1);
      // Both sides follow each other: the first must end its last line.
      if ((m.mode & 2) && m.chg1 > 0 && out.back() != '\n') {
        int cr = crlf_at(cur, m.i1 ? m.i1 - 1 : 0);
        if (cr) cr = crlf_at(inc, m.i2 ? m.i2 - 1 : 0);
        if (cr) cr = crlf_at(base, 0);
        out += cr > 0 ? "\r\n" : "\n";
      }
    }
    if (m.mode & 2) copy_lines(out, inc, m.i2, m.chg2);
    i = m.i1 + m.chg1;
  }
  copy_lines(out, cur, i, static_cast<long>(cur.size()) - i);
  return out;
}

}  // namespace nimbrel::fakeserver

#include "platform/netstack/tcp_scoreboard.h"

#include <algorithm>

#include "platform/netstack/tcp_sequence.h"

namespace nimbrel::netstack {

void Scoreboard::clear() noexcept {
  segments_.clear();
  outstanding_ = sacked_ = lost_ = 0;
  sacked_count_ = 0;
}

void Scoreboard::sent(std::uint32_t seq, std::uint32_t end, Instant now, bool fin) {
  segments_.push_back(SentSegment{seq, end, now, fin});
  outstanding_ += end - seq;
}

SentSegment* Scoreboard::next_lost() noexcept {
  if (lost_ == 0) return nullptr;
  for (auto& s : segments_) {
    if (s.lost) return &s;
  }
  return nullptr;
}

void Scoreboard::resent(SentSegment& s, Instant now) noexcept {
  if (s.lost) {
    s.lost = false;
    lost_ -= s.end - s.seq;
  }
  s.retransmitted = true;
  s.sent = now;
}

void Scoreboard::mark_lost(SentSegment& s) noexcept {
  s.lost = true;
  lost_ += s.end - s.seq;
}

void Scoreboard::mark_first_lost() noexcept {
  if (!segments_.empty() && !segments_.front().sacked && !segments_.front().lost) mark_lost(segments_.front());
}

void Scoreboard::mark_all_lost() noexcept {
  // The first segment SACKed yet unacknowledged: the receiver dropped what it had SACKed
  // (RFC 2018 8), so no SACK is trusted and the first segment goes again.
  if (!segments_.empty() && segments_.front().sacked) {
    for (auto& s : segments_) {
      if (s.sacked) {
        s.sacked = false;
        sacked_ -= s.end - s.seq;
      }
    }
    sacked_count_ = 0;
  }
  for (auto& s : segments_) {
    if (!s.sacked && !s.lost) mark_lost(s);
  }
}

void Scoreboard::delivered(const SentSegment& s, Instant now, Delivery& delivery) noexcept {
  const auto rtt = std::chrono::duration_cast<std::chrono::nanoseconds>(now - s.sent);
  // An ACK sooner than any round trip after a retransmission is for the first copy.
  if (s.retransmitted && min_rtt_ && rtt < *min_rtt_) return;
  if (!s.retransmitted) {
    if (!delivery.rtt || rtt < *delivery.rtt) delivery.rtt = rtt;
    if (!min_rtt_ || rtt < *min_rtt_) min_rtt_ = rtt;
    // Delivered below the highest delivered without being sent again: the path reorders.
    if (rack_sent_ && seq_lt(s.end, highest_delivered_)) reordering_seen_ = true;
  }
  if (!rack_sent_ || seq_gt(s.end, highest_delivered_)) highest_delivered_ = s.end;
  if (!rack_sent_ || s.sent > *rack_sent_ || (s.sent == *rack_sent_ && seq_gt(s.end, rack_end_))) {
    rack_sent_ = s.sent;
    rack_end_ = s.end;
    rack_rtt_ = rtt;
  }
}

Delivery Scoreboard::on_ack(std::uint32_t ack, std::span<const SackBlock> blocks, Instant now) {
  Delivery delivery;
  while (!segments_.empty() && seq_le(segments_.front().end, ack)) {
    const SentSegment s = segments_.front();
    const std::uint32_t length = s.end - s.seq;
    if (!s.sacked) {
      delivery.acked += length;
      delivered(s, now, delivery);
    } else {
      sacked_ -= length;
      --sacked_count_;
    }
    if (s.lost) lost_ -= length;
    outstanding_ -= length;
    segments_.pop_front();
  }
  if (!segments_.empty() && seq_lt(segments_.front().seq, ack)) {  // a part of the first segment
    SentSegment& s = segments_.front();
    const std::uint32_t cut = ack - s.seq;
    if (s.sacked) sacked_ -= cut;
    else delivery.acked += cut;
    if (s.lost) lost_ -= cut;
    outstanding_ -= cut;
    s.seq = ack;
  }
  if (segments_.empty()) return delivery;
  const std::uint32_t base = segments_.front().seq;
  for (const SackBlock& b : blocks) {
    if (!seq_lt(b.begin, b.end) || seq_lt(b.begin, base)) continue;
    // Segments are contiguous and in order: find the first that starts at or past the block.
    auto at = std::lower_bound(segments_.begin(), segments_.end(), b.begin,
                               [base](const SentSegment& s, std::uint32_t seq) { return s.seq - base < seq - base; });
    for (; at != segments_.end() && seq_le(at->end, b.end); ++at) {
      if (at->sacked) continue;
      const std::uint32_t length = at->end - at->seq;
      at->sacked = true;
      sacked_ += length;
      ++sacked_count_;
      if (at->lost) {
        at->lost = false;
        lost_ -= length;
      }
      delivery.sacked += length;
      delivered(*at, now, delivery);
    }
  }
  return delivery;
}

std::chrono::nanoseconds Scoreboard::reordering_window(bool in_recovery) const noexcept {
  if (!min_rtt_) return std::chrono::nanoseconds(0);
  // With no reordering seen, three segments SACKed past a hole or a recovery under way
  // are proof enough, as duplicate acknowledgements were.
  if (!reordering_seen_ && (in_recovery || sacked_count_ >= 3)) return std::chrono::nanoseconds(0);
  return *min_rtt_ / 4;
}

std::optional<Scoreboard::Instant> Scoreboard::detect_losses(Instant now, bool in_recovery) noexcept {
  if (!rack_sent_) return std::nullopt;
  const auto window = reordering_window(in_recovery);
  std::optional<Instant> next;
  for (auto& s : segments_) {
    if (s.sacked || s.lost) continue;
    const bool sent_before = s.sent < *rack_sent_ || (s.sent == *rack_sent_ && seq_lt(s.end, rack_end_));
    if (!sent_before) continue;
    const Instant deadline = s.sent + rack_rtt_ + window;
    if (now >= deadline) mark_lost(s);
    else if (!next || deadline < *next) next = deadline;
  }
  return next;
}

}  // namespace nimbrel::netstack

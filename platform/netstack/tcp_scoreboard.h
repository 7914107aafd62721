#pragma once
// What a sender has in flight, segment by segment: which the peer selectively acknowledged
// (RFC 2018), which are lost and wait to go again, and the recent-acknowledgement loss
// detection of RFC 8985 (RACK): a segment is lost once one sent after it was delivered and
// a round trip and a reordering window have passed since it was sent. The bytes in the
// network (RFC 6675's pipe) are those outstanding, less those SACKed and those lost.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "platform/netstack/ipv4.h"

namespace nimbrel::netstack {

struct SentSegment {
  std::uint32_t seq = 0, end = 0;
  std::chrono::steady_clock::time_point sent{};
  bool fin = false;
  bool retransmitted = false;
  bool sacked = false;
  bool lost = false;  // marked lost and not sent again since
};

struct Delivery {
  std::uint32_t acked = 0;   // bytes newly acknowledged cumulatively, not SACKed before
  std::uint32_t sacked = 0;  // bytes newly SACKed
  // From the newest segment delivered that was sent only once (Karn).
  std::optional<std::chrono::nanoseconds> rtt;
};

class Scoreboard {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  bool empty() const noexcept { return segments_.empty(); }
  std::size_t size() const noexcept { return segments_.size(); }
  const SentSegment& operator[](std::size_t i) const noexcept { return segments_[i]; }
  std::uint32_t outstanding() const noexcept { return outstanding_; }
  std::uint32_t sacked_bytes() const noexcept { return sacked_; }
  std::uint32_t lost_bytes() const noexcept { return lost_; }
  std::uint32_t pipe() const noexcept { return outstanding_ - sacked_ - lost_; }
  bool reordering_seen() const noexcept { return reordering_seen_; }
  std::chrono::nanoseconds rack_rtt() const noexcept { return rack_rtt_; }
  std::optional<std::chrono::nanoseconds> min_rtt() const noexcept { return min_rtt_; }

  void clear() noexcept;
  // A new segment [seq, end) left at `now`; segments are added in sequence order.
  void sent(std::uint32_t seq, std::uint32_t end, Instant now, bool fin = false);
  // The first segment marked lost, if any.
  SentSegment* next_lost() noexcept;
  void resent(SentSegment& segment, Instant now) noexcept;

  // A cumulative acknowledgement and its SACK blocks. Blocks that do not cover whole
  // segments within what is outstanding are ignored for the segments they cover in part.
  Delivery on_ack(std::uint32_t ack, std::span<const SackBlock> blocks, Instant now);
  // RACK's loss detection: marks what is lost by now and answers when to look again.
  std::optional<Instant> detect_losses(Instant now, bool in_recovery) noexcept;
  // The reordering window RACK allows now.
  std::chrono::nanoseconds reordering_window(bool in_recovery) const noexcept;

  // Without SACK, duplicate acknowledgements only tell of the first segment.
  void mark_first_lost() noexcept;
  // A retransmission time-out: everything not SACKed is lost.
  void mark_all_lost() noexcept;

 private:
  void mark_lost(SentSegment& s) noexcept;
  void delivered(const SentSegment& s, Instant now, Delivery& delivery) noexcept;

  std::deque<SentSegment> segments_;
  std::uint32_t outstanding_ = 0, sacked_ = 0, lost_ = 0;
  std::size_t sacked_count_ = 0;
  // RACK: the newest segment delivered, by the time it was sent and then its end.
  std::optional<Instant> rack_sent_;
  std::uint32_t rack_end_ = 0;
  std::uint32_t highest_delivered_ = 0;
  std::chrono::nanoseconds rack_rtt_{0};
  std::optional<std::chrono::nanoseconds> min_rtt_;
  bool reordering_seen_ = false;
};

}  // namespace nimbrel::netstack

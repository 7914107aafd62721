// What a connection sends, and when: the SYN, data within the congestion and peer windows,
// the FIN, retransmissions, probes and ACKs.
#include <algorithm>

#include "platform/netstack/tcp_sequence.h"
#include "platform/netstack/tcp_socket.h"

namespace nimbrel::netstack {

void TcpSocket::on_retransmit_timeout(Instant now) {
  if (flight() == 0 && state_ != TcpState::syn_sent) {
    rtx_deadline_.reset();
    return;
  }
  if (state_ == TcpState::syn_sent) {
    snd_nxt_ = iss_;
  } else {
    // Everything not SACKed goes again, from a window of one segment.
    cubic_.on_congestion(cwnd_, ssthresh_, mss_, true);
    board_.mark_all_lost();
    in_recovery_ = true;
    after_timeout_ = true;
    reduced_ = true;
    recover_ = snd_max_;
  }
  dup_acks_ = 0;
  timed_.reset();  // Karn: no sample from a retransmitted segment
  rto_ = std::min<std::chrono::nanoseconds>(rto_ * 2, config_.max_rto);
  rtx_deadline_ = now + rto_;
}

void TcpSocket::dispatch(Instant now, const Emit& emit, std::uint16_t& ip_id) {
  if (state_ == TcpState::closed) return;
  if (abort_pending_) {
    abort_pending_ = false;
    if (state_ != TcpState::syn_sent || snd_max_ != iss_) send_segment(emit, ip_id, snd_nxt_, rst | ack, {});
    const bool was = reset_;
    reset_to_closed();
    reset_ = was;
    return;
  }
  if (state_ == TcpState::time_wait) {
    if (!time_wait_end_) time_wait_end_ = now + config_.time_wait;
    if (ack_now_) send_ack(emit, ip_id);
    if (now >= *time_wait_end_) set_state(TcpState::closed);
    return;
  }
  if (now - last_received_ >= config_.timeout) {
    // Nothing heard for the whole time-out: the peer is gone.
    if (state_ != TcpState::syn_sent) send_segment(emit, ip_id, snd_nxt_, rst | ack, {});
    reset_to_closed();
    return;
  }
  if (rtx_deadline_ && now >= *rtx_deadline_) on_retransmit_timeout(now);
  if (rack_deadline_ && now >= *rack_deadline_) note_losses(now);
  if (state_ == TcpState::syn_sent) {
    if (snd_nxt_ == iss_) {
      if (snd_max_ == iss_) timed_ = std::make_pair(iss_, now);
      send_segment(emit, ip_id, iss_, syn, {}, true);
      snd_nxt_ = iss_ + 1;
      snd_max_ = snd_nxt_;
      if (!rtx_deadline_) rtx_deadline_ = now + rto_;
    }
    return;
  }

  bool sent = false;
  std::uint8_t buffer[2048];
  auto send_data = [&](std::uint32_t seq, std::size_t n) {
    tx_.read_at(seq - tx_seq_, {buffer, n});
    send_segment(emit, ip_id, seq, ack | psh, {buffer, n});
    sent = true;
  };
  // What is lost goes first, then new data, while the network holds less than the window.
  for (;;) {
    SentSegment* lost = board_.next_lost();
    if (lost == nullptr || (in_network() >= cwnd_ && !first_retransmit_)) break;
    first_retransmit_ = false;
    if (lost->fin) {
      send_segment(emit, ip_id, lost->seq, fin | ack, {});
      sent = true;
    } else {
      send_data(lost->seq, lost->end - lost->seq);
    }
    board_.resent(*lost, now);
    if (!rtx_deadline_) rtx_deadline_ = now + rto_;
  }

  std::size_t unsent = 0;
  if (!fin_sent_) {
    const std::size_t offset = snd_nxt_ - tx_seq_;
    unsent = tx_.size() > offset ? tx_.size() - offset : 0;
    while (unsent > 0 && in_network() < cwnd_ && flight() < snd_wnd_) {
      const std::size_t n = std::min<std::size_t>({unsent, mss_, snd_wnd_ - flight()});
      send_data(snd_nxt_, n);
      board_.sent(snd_nxt_, snd_nxt_ + static_cast<std::uint32_t>(n), now);
      snd_nxt_ += static_cast<std::uint32_t>(n);
      if (static_cast<std::int32_t>(snd_nxt_ - snd_max_) > 0) snd_max_ = snd_nxt_;
      unsent -= n;
      if (!rtx_deadline_) rtx_deadline_ = now + rto_;
    }
    if (fin_queued_ && unsent == 0) {
      fin_seq_ = snd_nxt_;
      send_segment(emit, ip_id, fin_seq_, fin | ack, {});
      board_.sent(fin_seq_, fin_seq_ + 1, now, true);
      fin_sent_ = true;
      snd_nxt_ = fin_seq_ + 1;
      if (static_cast<std::int32_t>(snd_nxt_ - snd_max_) > 0) snd_max_ = snd_nxt_;
      if (!rtx_deadline_) rtx_deadline_ = now + rto_;
      sent = true;
    }
  }

  // A zero window with data waiting: probe it so that a lost window update cannot stall us.
  if (snd_wnd_ == 0 && unsent > 0 && flight() == 0) {
    if (!persist_deadline_) {
      persist_backoff_ = rto_;
      persist_deadline_ = now + persist_backoff_;
    } else if (now >= *persist_deadline_) {
      send_segment(emit, ip_id, snd_una_ - 1, ack, {});
      sent = true;
      persist_backoff_ = std::min<std::chrono::nanoseconds>(persist_backoff_ * 2, config_.max_rto);
      persist_deadline_ = now + persist_backoff_;
    }
  }

  const Instant keepalive_at = keepalive_due_.value_or(last_received_ + config_.keep_alive);
  if (now >= keepalive_at) {
    send_segment(emit, ip_id, snd_una_ - 1, ack, {});
    sent = true;
    keepalive_due_ = now + config_.keep_alive;
  }

  if (!sent && (ack_now_ || ack_at_poll_ || (ack_deadline_ && now >= *ack_deadline_))) {
    send_ack(emit, ip_id);
    sent = true;
  }
  // A window that opened by two segments or more since it was last advertised is told at once.
  if (!sent && may_receive()) {
    const std::size_t shift = scaling_ ? rcv_shift_ : 0;
    const std::size_t now_window = std::size_t(advertised_window()) << shift;
    const std::size_t told = std::size_t(last_window_sent_) << shift;
    if (now_window >= told + 2u * mss_) send_ack(emit, ip_id);
  }
}

std::optional<Instant> TcpSocket::poll_at() const noexcept {
  if (state_ == TcpState::closed) return std::nullopt;
  const Instant at_once{};
  if (abort_pending_ || ack_now_ || ack_at_poll_) return at_once;
  if (board_.lost_bytes() > 0 && (in_network() < cwnd_ || first_retransmit_) && state_ != TcpState::syn_sent) {
    return at_once;
  }
  if (state_ == TcpState::time_wait) return time_wait_end_ ? *time_wait_end_ : at_once;
  if (state_ == TcpState::syn_sent && snd_nxt_ == iss_) return at_once;
  if (!fin_sent_ && state_ != TcpState::syn_sent) {
    const std::size_t offset = snd_nxt_ - tx_seq_;
    const bool unsent = tx_.size() > offset;
    if (unsent && in_network() < cwnd_ && flight() < snd_wnd_) return at_once;
    if (fin_queued_ && !unsent) return at_once;
  }
  Instant next = last_received_ + config_.timeout;
  auto consider = [&next](const std::optional<Instant>& t) {
    if (t && *t < next) next = *t;
  };
  consider(rtx_deadline_);
  consider(rack_deadline_);
  consider(persist_deadline_);
  consider(ack_deadline_);
  if (state_ != TcpState::syn_sent) consider(keepalive_due_.value_or(last_received_ + config_.keep_alive));
  if (snd_wnd_ == 0 && !persist_deadline_ && state_ != TcpState::syn_sent) {
    const std::size_t offset = snd_nxt_ - tx_seq_;
    if (!fin_sent_ && tx_.size() > offset) return at_once;
  }
  return next;
}

}  // namespace nimbrel::netstack

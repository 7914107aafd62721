#pragma once
// CUBIC congestion control (RFC 9438) over a window counted in bytes: a loss takes the
// window to 0.7 of itself and the window then grows back along a cubic of time, flat near
// the window where the loss was, never slower than Reno would on the same path.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace nimbrel::netstack {

class Cubic {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr double beta = 0.7;
  static constexpr double c = 0.4;  // segments per second cubed
  static constexpr double alpha = 3 * (1 - beta) / (1 + beta);

  // W_cubic(t) = C (t - K)^3 + W_max, in segments, t in seconds.
  static double window_at(double t, double w_max, double k) noexcept { return c * std::pow(t - k, 3) + w_max; }
  // K = cbrt((W_max - cwnd_epoch) / C): the time the cubic takes back to W_max.
  static double time_to_w_max(double w_max, double cwnd_epoch) noexcept {
    return w_max > cwnd_epoch ? std::cbrt((w_max - cwnd_epoch) / c) : 0.0;
  }

  // A loss (or, with `timeout`, a retransmission time-out) seen with window `cwnd`: sets
  // the slow-start threshold and the window, in bytes.
  void on_congestion(std::uint32_t& cwnd, std::uint32_t& ssthresh, std::uint32_t mss, bool timeout) noexcept {
    const double w = double(cwnd) / mss;
    // Fast convergence: a window that stopped short of the last W_max leaves room for others.
    w_max_ = w < w_max_ ? w * (1 + beta) / 2 : w;
    ssthresh = std::max<std::uint32_t>(static_cast<std::uint32_t>(cwnd * beta), 2 * mss);
    cwnd = timeout ? mss : ssthresh;
    epoch_.reset();
  }

  // `acked` bytes newly delivered at `now`, the round trip being `rtt`.
  void on_ack(std::uint32_t& cwnd, std::uint32_t ssthresh, std::uint32_t acked, std::uint32_t mss, Instant now,
              std::chrono::nanoseconds rtt) noexcept {
    if (cwnd < ssthresh) {  // slow start: what was delivered, however few ACKs told of it
      cwnd += acked;
      return;
    }
    const double w = double(cwnd) / mss;
    if (!epoch_) {
      epoch_ = now;
      if (w_max_ < w) w_max_ = w;
      k_ = time_to_w_max(w_max_, w);
      w_est_ = w;
    }
    const double t = std::chrono::duration<double>(now - *epoch_).count();
    const double segments = double(acked) / mss;
    w_est_ += alpha * segments / w;
    double next;
    if (window_at(t, w_max_, k_) < w_est_) {
      next = w_est_;  // the Reno-friendly region
    } else {
      const double target = std::clamp(window_at(t + std::chrono::duration<double>(rtt).count(), w_max_, k_), w, 1.5 * w);
      next = w + (target - w) / w * segments;
    }
    carry_ += (next - w) * mss;
    if (carry_ >= 1) {
      const auto whole = static_cast<std::uint32_t>(carry_);
      cwnd += whole;
      carry_ -= whole;
    }
  }

  double w_max() const noexcept { return w_max_; }
  double k() const noexcept { return k_; }

 private:
  double w_max_ = 0, k_ = 0, w_est_ = 0, carry_ = 0;
  std::optional<Instant> epoch_;
};

}  // namespace nimbrel::netstack

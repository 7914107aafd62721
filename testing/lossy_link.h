#pragma once
// One direction of a slow, lossy link in user space: every datagram handed to send() is
// dropped with the given probability (from a fixed seed, so that a run repeats) or handed
// to `deliver` on the link's own thread after the fixed delay, in the order sent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace nimbrel::testing {

class LossyLink {
 public:
  using Datagram = std::vector<std::uint8_t>;
  using Deliver = std::function<void(Datagram&&)>;

  LossyLink(std::chrono::nanoseconds delay, double loss, std::uint64_t seed, Deliver deliver)
      : delay_(delay), loss_(loss), random_(seed), deliver_(std::move(deliver)), thread_([this] { run(); }) {}
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;
  ~LossyLink() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Changes the share dropped from now on, and starts its draws again from `seed`.
  void set_loss(double loss, std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    loss_ = loss;
    random_.seed(seed);
  }

  void send(Datagram datagram) {
    {
      std::lock_guard lock(mutex_);
      ++sent_;
      if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
        ++dropped_;
        return;
      }
      queue_.emplace_back(std::chrono::steady_clock::now() + delay_, std::move(datagram));
    }
    wake_.notify_one();
  }

  std::pair<std::uint64_t, std::uint64_t> sent_and_dropped() {
    std::lock_guard lock(mutex_);
    return {sent_, dropped_};
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_) return;
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto due = queue_.front().first;
      if (std::chrono::steady_clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      // Everything due goes in one batch, delivered without the lock.
      std::vector<Datagram> batch;
      const auto now = std::chrono::steady_clock::now();
      while (!queue_.empty() && queue_.front().first <= now) {
        batch.push_back(std::move(queue_.front().second));
        queue_.pop_front();
      }
      lock.unlock();
      for (Datagram& d : batch) deliver_(std::move(d));
      lock.lock();
    }
  }

  std::chrono::nanoseconds delay_;
  double loss_;
  std::mt19937_64 random_;
  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, Datagram>> queue_;
  std::uint64_t sent_ = 0, dropped_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace nimbrel::testing

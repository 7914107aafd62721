/*
 * Follows an event from its typed form to the place where it leaves the program. UiEvent values
 * become tagged JSON, IntakeGate holds payloads until the front end is ready, and the console and
 * shell sinks write them out as compact text. The gate is tested with a sink that records, the
 * console sink with a temporary file and the shell sink with a fake shell. Threaded cases check
 * that order and line boundaries survive concurrent callers.
 */
#include "app/shell/ui_event.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/shell/console_event_sink.h"
#include "app/state/intake_gate.h"
#include "app/shell/shell_event_sink.h"

namespace nimbrel::app {
namespace {

using Json = nlohmann::json;

// Parsed during static initialisation and dereferenced unchecked, so the text must stay a valid
// ULID.
const auto vault = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");

TEST(UiEvent, PayloadsAreTaggedObjectsWithAscendingKeys) {
  // Written with "state" first, yet the expected text has "pending" first: the JSON library's
  // default object keeps its keys sorted.
  const Json status = {{"state", "idle"}, {"pending", 0}};
  struct Case {
    UiEvent event;
    std::string text;
  };
  // Texts are compared whole, so a renamed, added or missing key fails. Empty link arguments must
  // come out as {} and not null, while a null capture item stays null. Index counts are written
  // even when both are 0.
  const Case cases[] = {
      {{UiEvent::Sync{vault, status}},
       R"({"status":{"pending":0,"state":"idle"},"type":"sync","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
      {{UiEvent::Deeplink{"sync", {}}}, R"({"args":{},"target":"sync","type":"deeplink"})"},
      {{UiEvent::Deeplink{"link", {{"z", "1"}, {"code", "A B"}}}},
       R"({"args":{"code":"A B","z":"1"},"target":"link","type":"deeplink"})"},
      {{UiEvent::Capture{{{"kind", "url"}, {"url", "https://example.org"}}}},
       R"({"item":{"kind":"url","url":"https://example.org"},"type":"capture"})"},
      {{UiEvent::Capture{nullptr}}, R"({"item":null,"type":"capture"})"},
      {{UiEvent::Server{{{"url", "https://s.example"}, {"status", "unreachable"}}}},
       R"({"server":{"status":"unreachable","url":"https://s.example"},"type":"server"})"},
      {{UiEvent::Index{vault, true, 2000, 100000}},
       R"({"done":2000,"indexing":true,"of":100000,"type":"index","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
      {{UiEvent::Index{vault, false, 0, 0}},
       R"({"done":0,"indexing":false,"of":0,"type":"index","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.to_json().dump(), c.text);
}

// Keeps what it was given, in order.
class RecordingSink final : public EventSink {
 public:
  // Being noexcept, an exception from the copy would end the process. The lock is needed because
  // the gate test emits from several threads.
  void emit(const Json& payload) noexcept override {
    std::lock_guard lock(mutex_);
    seen_.push_back(payload);
  }
  // Returns a copy, so a test can inspect it without holding the lock.
  std::vector<Json> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Mutable so that the const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<Json> seen_;
};

// The producer and its running number travel inside the payload, which lets the ordering test tell
// afterwards who sent what, and when.
Json numbered(int producer, int n) { return {{"type", "deeplink"}, {"target", "t"}, {"args", {{"p", producer}, {"n", n}}}}; }

TEST(IntakeGate, HeldEventsGoOutInOrderWhenTheFrontEndIsReady) {
  auto sink = std::make_shared<RecordingSink>();
  IntakeGate gate(sink);
  EXPECT_FALSE(gate.ready());

  gate.emit_or_hold(numbered(0, 1));
  gate.emit_or_hold(numbered(0, 2));
  EXPECT_TRUE(sink->seen().empty());
  EXPECT_EQ(gate.held(), 2u);

  // The result is the number of held events sent by this call, here the two from above.
  EXPECT_EQ(gate.set_ready(), 2u);
  EXPECT_TRUE(gate.ready());
  EXPECT_EQ(sink->seen(), (std::vector<Json>{numbered(0, 1), numbered(0, 2)}));

  // Ready: at once. A second ready call finds nothing held.
  gate.emit_or_hold(numbered(0, 3));
  EXPECT_EQ(sink->seen().size(), 3u);
  EXPECT_EQ(gate.set_ready(), 0u);
  EXPECT_EQ(sink->seen().size(), 3u);

  // The window closed: held again until the next ready.
  gate.set_not_ready();
  gate.emit_or_hold(numbered(0, 4));
  EXPECT_EQ(sink->seen().size(), 3u);
  EXPECT_EQ(gate.set_ready(), 1u);
  EXPECT_EQ(sink->seen().back(), numbered(0, 4));
}

// The gate opens while producers are still free to emit. An event that found the gate open and
// went straight to the sink before the queue was drained would overtake an older one from its own
// thread.
TEST(IntakeGate, NoEventOvertakesAHeldOneWhileTheQueueIsSent) {
  constexpr int producers = 4;
  constexpr int per_producer = 500;
  auto sink = std::make_shared<RecordingSink>();
  IntakeGate gate(sink);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      started.fetch_add(1);
      for (int n = 0; n < per_producer; ++n) gate.emit_or_hold(numbered(p, n));
    });
  }
  while (started.load() < producers) std::this_thread::yield();
  // Called once all the producers have started, so events may arrive before, during and after the
  // switch. How many are held differs from run to run, so the count is not checked.
  gate.set_ready();
  for (auto& t : threads) t.join();

  // Every event arrives once, and each producer's events in the order raised.
  const auto seen = sink->seen();
  // Checks for lost or repeated events first: 4 producers with 500 each make 2000.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(producers * per_producer));
  // Holds the number expected next from each producer. Producers may interleave freely, but within
  // one the numbers must run 0, 1, 2 without a gap.
  std::vector<int> next(producers, 0);
  for (const Json& e : seen) {
    const int p = e["args"]["p"];
    ASSERT_EQ(e["args"]["n"], next[p]) << "producer " << p;
    ++next[p];
  }
}

// Reads the stream from its start, leaving the position at the end. Rewinding also lets a stream
// just written to be read.
std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  return out;
}

TEST(ConsoleEventSink, OneCompactLinePerEvent) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ConsoleEventSink sink(file);
  emit_ui_event(sink, {UiEvent::Sync{vault, {{"paused", true}}}});
  emit_ui_event(sink, {UiEvent::Deeplink{"messages", {}}});
  // The line feed inside the text must come out escaped as \n, or one event would take two lines.
  // The accented letter stays as its UTF-8 bytes.
  sink.emit(Json{{"type", "change"}, {"text", "caf\xC3\xA9\n"}});
  sink.emit(Json{{"type", "broken"}, {"text", "\xFF"}});  // not writable: left out
  EXPECT_EQ(contents(file),
            "{\"status\":{\"paused\":true},\"type\":\"sync\",\"vault\":\"01ARZ3NDEKTSV4RRFFQ69G5FAV\"}\n"
            "{\"args\":{},\"target\":\"messages\",\"type\":\"deeplink\"}\n"
            "{\"text\":\"caf\xC3\xA9\\n\",\"type\":\"change\"}\n");
  std::fclose(file);
}

TEST(ConsoleEventSink, LinesFromManyThreadsNeverMix) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto sink = std::make_shared<ConsoleEventSink>(file);
  const std::string filler(10000, 'x');  // longer than the stream's buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 100; ++n) sink->emit(Json{{"type", "t"}, {"p", t}, {"fill", filler}});
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = contents(file);
  std::size_t lines = 0;
  // Counts only text closed by a line feed; an unfinished tail would be missed here and show up as
  // a count below 400.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // Parsing without exceptions gives a discarded value for a damaged line, so two mixed lines
    // fail the assertion below.
    const auto line = Json::parse(text.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(line.is_discarded());
    EXPECT_EQ(line["fill"], filler);
    ++lines;
  }
  EXPECT_EQ(lines, 400u);
  std::fclose(file);
}

// A desktop shell stand-in: records deliveries, or refuses them.
class FakeShell final : public ShellEventTarget {
 public:
  enum class Mode { deliver, refuse, throw_error };
  explicit FakeShell(Mode mode) : mode_(mode) {}
  // Covers both ways a delivery can fail: an error returned and an exception thrown. The views are
  // copied into strings because they need not outlive the call.
  Result<void, std::string> deliver(std::string_view name, std::string_view payload) override {
    if (mode_ == Mode::throw_error) throw std::runtime_error("web view gone");
    if (mode_ == Mode::refuse) return fail(std::string("no web view"));
    delivered.emplace_back(name, payload);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> delivered;

 private:
  Mode mode_;
};

TEST(ShellEventSink, DeliversTheCompactTextUnderTheEventName) {
  auto shell = std::make_shared<FakeShell>(FakeShell::Mode::deliver);
  ShellEventSink sink(shell);
  emit_ui_event(sink, {UiEvent::Capture{{{"kind", "text"}, {"text", "hi"}}}});
  sink.emit(Json{{"type", "bad"}, {"text", "\xC3"}});  // not valid UTF-8: never reaches the shell
  // Exactly one delivery shows both that the good event arrived and that the bad one was dropped.
  ASSERT_EQ(shell->delivered.size(), 1u);
  EXPECT_EQ(shell->delivered[0].first, "nimbrel://event");
  EXPECT_EQ(shell->delivered[0].second, R"({"item":{"kind":"text","text":"hi"},"type":"capture"})");
}

TEST(ShellEventSink, AFailedDeliveryStaysInsideTheSink) {
  // The sink has to absorb the returned error as well as the exception; one that escaped would
  // break this test.
  for (const auto mode : {FakeShell::Mode::refuse, FakeShell::Mode::throw_error}) {
    auto shell = std::make_shared<FakeShell>(mode);
    ShellEventSink sink(shell);
    sink.emit(Json{{"type", "sync"}});  // returns normally
  }
}

// The sink does not keep the shell alive: the shell keeps the state that keeps the sink.
TEST(ShellEventSink, DropsEventsOnceTheShellIsGone) {
  auto shell = std::make_shared<FakeShell>(FakeShell::Mode::deliver);
  ShellEventSink sink(shell);
  std::weak_ptr<FakeShell> watch = shell;
  shell.reset();
  // The test gave up its only reference, so the pointer expires only if the sink holds no owning
  // one. The emit that follows must cope with a target that no longer exists.
  EXPECT_TRUE(watch.expired());
  sink.emit(Json{{"type", "sync"}});  // returns normally
}

// Letters, digits and the signs - _ / : pass. An empty name, a space, a dot, a question mark and a
// non-ASCII letter are refused.
TEST(ShellEventSink, EventNameRule) {
  EXPECT_TRUE(is_valid_event_name("nimbrel://event"));
  EXPECT_TRUE(is_valid_event_name("a-b_c/D:9"));
  for (const char* name : {"", "a b", "a.b", "é", "a?b"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

}  // namespace
}  // namespace nimbrel::app

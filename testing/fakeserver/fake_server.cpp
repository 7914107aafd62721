#include "testing/fakeserver/fake_server.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/routes.h"

namespace nimbrel::fakeserver {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const std::regex& regex_of(const std::shared_ptr<const void>& p) { return *static_cast<const std::regex*>(p.get()); }

std::string key_of(std::string_view method, std::string_view pattern) {
  return std::string(method) + " " + std::string(pattern);
}

}  // namespace

std::string Request::header(std::string_view name) const {
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

std::optional<std::string> Request::query_value(std::string_view key) const {
  auto found = query.find(std::string(key));
  if (found == query.end()) return std::nullopt;
  return found->second;
}

void Response::json(int s, std::string b) {
  status = s;
  content_type = "application/json";
  body = std::move(b);
}

void write_error(Response& res, int status, std::string_view code, std::string_view message,
                 std::string_view details_json) {
  nlohmann::ordered_json doc;
  doc["error"]["code"] = code;
  doc["error"]["message"] = message;
  doc["error"]["details"] = nlohmann::ordered_json::parse(details_json);
  res.json(status, doc.dump());
}

Vault* member_vault(Model& model, const Caller& caller, const std::string& vault_id, Role least, Response& res) {
  auto role = model.role_of(vault_id, caller.user_id);
  if (!role) {
    write_error(res, 404, "not_found", "vault not found");
    return nullptr;
  }
  if (static_cast<int>(*role) < static_cast<int>(least)) {
    write_error(res, 403, "forbidden", "not allowed for this member");
    return nullptr;
  }
  return &model.vault(vault_id);
}

// Faults ----------------------------------------------------------------------------------

Fault Fault::sleep(std::chrono::milliseconds d) {
  Fault f;
  f.kind = Kind::delay;
  f.delay = d;
  return f;
}
Fault Fault::close_before_answer() {
  Fault f;
  f.kind = Kind::close_before_answer;
  return f;
}
Fault Fault::close_mid_body() {
  Fault f;
  f.kind = Kind::close_mid_body;
  return f;
}
Fault Fault::answer(int status, std::string body, std::string content_type) {
  Fault f;
  f.kind = Kind::reply;
  f.status = status;
  f.body = std::move(body);
  f.content_type = std::move(content_type);
  return f;
}
Fault Fault::rewrite(std::function<std::string(std::string)> fn) {
  Fault f;
  f.kind = Kind::rewrite;
  f.rewrite_body = std::move(fn);
  return f;
}
Fault Fault::truncated_body() {
  return rewrite([](std::string b) { return b.substr(0, b.size() / 2); });
}
Fault Fault::trailing_bytes(std::string extra) {
  return rewrite([extra = std::move(extra)](std::string b) { return b + extra; });
}
Fault Fault::upper_case_hashes() {
  return rewrite([](std::string b) {
    static const std::regex hex("[0-9a-f]{64}");
    std::string out;
    auto last = b.cbegin();
    for (std::sregex_iterator it(b.begin(), b.end(), hex), end; it != end; ++it) {
      out.append(last, (*it)[0].first);
      for (char c : it->str()) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      last = (*it)[0].second;
    }
    out.append(last, b.cend());
    return out;
  });
}
Fault Fault::replace_text(std::string from, std::string to) {
  return rewrite([from = std::move(from), to = std::move(to)](std::string b) {
    for (auto at = b.find(from); at != std::string::npos && !from.empty(); at = b.find(from, at + to.size()))
      b.replace(at, from.size(), to);
    return b;
  });
}
Fault Fault::other_bytes() {
  return rewrite([](std::string b) {
    if (!b.empty()) b[0] = static_cast<char>(b[0] ^ 0x5a);
    return b;
  });
}
Fault Fault::one_byte_more() {
  return rewrite([](std::string b) { return b + "!"; });
}
Fault Fault::html_502() {
  return answer(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
}

// The server ------------------------------------------------------------------------------

FakeServer::FakeServer(FakeServerOptions options) : options_(std::move(options)) {
  events_ = std::make_shared<EventsHub>(*this);
  if (options_.install_routes) install_all_routes(*this);
  listener_ = options_.listener();
  port_ = listener_->start(*this);
}

FakeServer::~FakeServer() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(stop_mutex_);
    hooks.swap(stop_hooks_);
  }
  for (auto& hook : hooks) hook();
  for (auto& more : more_listeners_) more->stop();
  if (listener_) listener_->stop();
}

void FakeServer::on_stop(std::function<void()> hook) {
  std::lock_guard lock(stop_mutex_);
  stop_hooks_.push_back(std::move(hook));
}

int FakeServer::listen_also(std::string address, int port) {
  auto listener = make_ws_listener_at(std::move(address), port);
  const int bound = listener->start(*this);
  if (bound > 0) more_listeners_.push_back(std::move(listener));
  return bound;
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::on(std::string method, std::string pattern, Handler handler) {
  auto re = std::make_shared<const std::regex>(pattern);
  std::lock_guard lock(mutex_);
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.pattern == pattern; });
  routes_.push_back(Route{std::move(method), std::move(pattern), std::move(re), std::move(handler)});
}

std::optional<Fault> FakeServer::take_fault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    auto& [rule, re] = *it;
    if (rule.method != method || !std::regex_match(path, regex_of(re))) continue;
    Fault fault = rule.fault;
    if (rule.times > 0 && --rule.times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Larger bodies (the transfer benchmarks' blobs) are not kept in the log.

Response FakeServer::dispatch(Request req) {
  const auto arrived = std::chrono::steady_clock::now();
  Response res;
  const Route* route = nullptr;
  Handler handler;
  std::string key;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : routes_) {
      std::smatch m;
      if (r.method != req.method || !std::regex_match(req.path, m, regex_of(r.regex))) continue;
      route = &r;
      for (std::size_t i = 1; i < m.size(); ++i) req.captures.push_back(m[i].str());
      handler = r.handler;
      key = key_of(r.method, r.pattern);
      auto& s = stats_[key];
      ++s.requests;
      s.bytes_in += req.body.size();
      s.most_in_flight = std::max(s.most_in_flight, ++s.in_flight);
      break;
    }
  }
  auto fault = take_fault(req.method, req.path);
  if (fault && fault->kind == Fault::Kind::delay) std::this_thread::sleep_for(fault->delay);

  if (!route) {
    write_error(res, 404, "not_found", "no such route");
  } else if (!fault || fault->kind == Fault::Kind::delay || fault->kind == Fault::Kind::rewrite ||
             fault->kind == Fault::Kind::close_mid_body) {
    handler(req, res);
  }
  int answered = res.status;
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::delay:
        break;
      case Fault::Kind::close_before_answer:
        res.abort = Abort::before_answer;
        break;
      case Fault::Kind::close_mid_body:
        res.abort = Abort::mid_body;
        break;
      case Fault::Kind::reply:
        res.status = answered = fault->status;
        res.content_type = fault->content_type;
        res.body = fault->body;
        break;
      case Fault::Kind::rewrite:
        res.body = fault->rewrite_body(std::move(res.body));
        break;
    }
  }

  std::string bearer = req.header("authorization");
  std::string token = bearer.starts_with("Bearer ") ? bearer.substr(7) : std::string();
  std::lock_guard lock(mutex_);
  if (route) {
    auto& s = stats_[key];
    --s.in_flight;
    s.bytes_out += res.body.size();
  }
  log_.push_back(LoggedRequest{req.method, req.path, std::move(token), answered, arrived, req.raw_path,
                               std::move(req.raw_query), std::move(req.header_lines),
                               req.body.size() <= logged_body_limit ? std::move(req.body) : std::string(),
                               req.peer});
  return res;
}

std::string LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return {};
}

std::optional<Caller> FakeServer::authorize(const Request& req, Response& res) {
  std::string value = req.header("authorization");
  std::optional<Caller> caller;
  if (value.starts_with("Bearer ")) caller = with_model([&](Model& m) { return m.caller_of(value.substr(7)); });
  if (!caller) write_error(res, 401, "unauthorized", "device token refused");
  return caller;
}

void FakeServer::inject(FaultRule rule) {
  auto re = std::make_shared<const std::regex>(rule.path_regex);
  std::lock_guard lock(mutex_);
  faults_.emplace_back(std::move(rule), std::move(re));
}

void FakeServer::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

RouteStats FakeServer::stats(std::string_view method, std::string_view pattern) const {
  std::lock_guard lock(mutex_);
  auto found = stats_.find(key_of(method, pattern));
  return found == stats_.end() ? RouteStats{} : found->second;
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  stats_.clear();
}

bool FakeServer::wait_for_commits(std::uint64_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(commit_mutex_);
  return commit_cv_.wait_for(lock, limit, [&] { return commits_ >= n; });
}

void FakeServer::note_commit() {
  {
    std::lock_guard lock(commit_mutex_);
    ++commits_;
  }
  commit_cv_.notify_all();
}

}  // namespace nimbrel::fakeserver

#pragma once
// The desktop process as one GTK application: a single instance per application id
// (a second start hands its command line to the first and ends), the main loop, and
// the way other threads reach it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel::shell {

struct ApplicationHandlers {
  // Once, on the main thread, when the loop of the first instance has started.
  std::function<void()> ready;
  // On the main thread of the first instance, for every later start: that process's
  // arguments (its program path first) and working folder.
  std::function<void(std::vector<std::string> arguments, std::string working_folder)> second_instance;
};

class Application {
 public:
  // application_id: a reverse-domain name such as "app.example.Program".
  Application(std::string application_id, ApplicationHandlers handlers);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Main thread. Runs the loop until quit() and returns the exit status; in a second
  // start it forwards the command line to the first instance and returns 0. Closing
  // windows does not end the loop: only quit() does.
  int run(int argc, char** argv);

  // Any thread: ends run().
  void quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbrel::shell

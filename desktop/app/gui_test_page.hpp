#pragma once
// What the window tests share: the running window host, calls into its page as the page makes
// them, and the gates that hold a child process of a command until the test lets it go. Included
// only by the window tests (gui_test.cpp and the files beside it), which run on the GTK thread.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/window/gtk_shell.hpp"
#include "desktop/window/window_probe.hpp"

namespace bv::gui {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

inline GtkShell* g_shell = nullptr;
inline WindowProbe* g_probe = nullptr;

// Runs the GTK loop until `done` holds or `timeout_ms` passes.
template <class F>
bool spin_until(F done, int timeout_ms = 30000) {
  return WindowProbe::spin_until(done, std::chrono::milliseconds(timeout_ms));
}

// Runs `body` as an async function in the window's page and answers its JSON result.
inline json script(std::string_view label, const std::string& body) {
  auto result = g_probe->evaluate(label, body);
  if (!result) return json{{"timeout", true}};
  if (!result->has_value()) return json{{"exception", result->error()}};
  return json::parse(**result);
}

// The page's call of one command, as its command client makes it: the bridge answers with the
// answer's JSON text, which the page parses.
constexpr std::string_view kPageCall =
    "const call = (command, args) => window.webkit.messageHandlers.brimvale.postMessage({command, args})"
    "  .then(text => JSON.parse(text));\n";

// A bridge call from the page as the page makes it: the value, or how the call failed.
inline json bridge_call(std::string_view label, const std::string& command, const json& args = json::object()) {
  return script(label, std::string(kPageCall) +
                           "try {\n"
                           "  const value = await call(" +
                           json(command).dump() + ", " + args.dump() +
                           ");\n"
                           "  return {ok: value};\n"
                           "} catch (e) {\n"
                           "  return {error: e instanceof Error ? e.message : e, isError: e instanceof Error};\n"
                           "}");
}

// Holds a child process of a command while it is shut: the test's stand-in (a `git`, a `sleep`,
// the fake Codex) reads the gate, a FIFO, to its end before it goes on, which happens once this
// side has opened and closed it.
class FifoGate {
 public:
  explicit FifoGate(fs::path path) : path_(std::move(path)) {
    fs::remove(path_);
    created_ = mkfifo(path_.c_str(), 0600) == 0;
    // Should the window itself wait for the command, the test could never open the gate: after a
    // while every waiting reader is let through, so that the test fails on what it checks instead
    // of hanging.
    safety_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; })) return;
      while (!opened_.wait_for(lock, std::chrono::milliseconds(50), [this] { return open_; })) {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
        if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) close(fd);
      }
    });
  }
  ~FifoGate() {
    open();
    if (safety_.joinable()) safety_.join();
    fs::remove(path_);
  }
  FifoGate(const FifoGate&) = delete;
  FifoGate& operator=(const FifoGate&) = delete;
  bool created() const { return created_; }
  const fs::path& path() const { return path_; }

  // True once a reader waits at the gate; from then on it keeps waiting until open().
  bool holding() {
    std::lock_guard lock(mutex_);
    return take_hold();
  }
  void open() {
    std::lock_guard lock(mutex_);
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
    open_ = true;
    opened_.notify_all();
  }

 private:
  bool take_hold() {
    if (writer_ < 0 && !open_) writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer_ >= 0;
  }

  fs::path path_;
  bool created_ = false;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int writer_ = -1;
  std::thread safety_;
};

}  // namespace bv::gui

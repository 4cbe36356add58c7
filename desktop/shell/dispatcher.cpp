#include "desktop/shell/dispatcher.hpp"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "automation/git_runner.hpp"
#include "core/text.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/argument_ids.hpp"

namespace bv {

void CommandTable::add(CommandRow row) {
  size_t len = row.name.size();
  if (len < kMinCommandName || len > kMaxCommandName || find(row.name))
    throw std::logic_error(fmt("bad command row {}", row.name));
  by_length_[len].push_back(static_cast<std::uint16_t>(rows_.size()));
  rows_.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const noexcept {
  size_t len = name.size();
  if (len < kMinCommandName || len > kMaxCommandName) return nullptr;
  for (std::uint16_t index : by_length_[len]) {
    const CommandRow& row = rows_[index];
    if (std::memcmp(row.name.data(), name.data(), len) == 0) return &row;
  }
  return nullptr;
}

std::string command_not_found(std::string_view name) { return fmt("Command {} not found", echoed(name)); }

std::string describe_row(const CommandRow& row) {
  Json keys = Json::array();
  for (std::string_view key : row.arg_keys) keys.push_back(std::string(key));
  Json line = Json::object();
  line["name"] = std::string(row.name);
  line["mode"] = row.mode == Mode::Sync ? "sync" : "async";
  line["args"] = std::move(keys);
  return dump_compact(line);
}

const json::Node* find_argument(const CallArgs& args, std::string_view key) {
  if (args.value.kind != json::Kind::Object) return nullptr;
  return args.value.find(key);
}

Answer run_command_row(const CommandRow& row, CallContext& ctx, const CallArgs& args) {
  DataDirScope data_dir(ctx.state.data_dir);
  GitTrustScope trust(ctx.state.git_trust);
  // Once the window has closed, git that a command still runs is stopped, and none starts.
  GitStopScope stop_on_close(ctx.state.window_closing.get_token());
  // Every id the call hands in is bounded here, before any handler reads or stores it.
  std::vector<const json::Node*> values;
  for (std::string_view key : row.arg_keys) values.push_back(args.bytes_payload ? nullptr : find_argument(args, key));
  if (auto ids = check_argument_ids(values, row.arg_keys); !ids) return Answer{false, std::move(ids.error())};
  try {
    return row.run(ctx, args);
  } catch (const std::exception& e) {
    return Answer{false, fmt("command {} failed unexpectedly: {}", row.name, e.what())};
  } catch (...) {
    return Answer{false, fmt("command {} failed unexpectedly", row.name)};
  }
}

namespace {

class Runtime {
 public:
  void spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task needs an idle worker of its own: an idle worker that has not woken yet
    // is already spoken for by an earlier task.
    if (queue_.size() > idle_) {
      std::thread([this] { work(); }).detach();
      ++idle_;  // the new worker counts as idle until it takes a task
    }
    cv_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task answers its own errors; nothing may escape a worker.
      }
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

Runtime& runtime() {
  static auto* r = new Runtime();  // workers are detached: the runtime lives for the process
  return *r;
}

}  // namespace

void spawn_detached(std::function<void()> task) { runtime().spawn(std::move(task)); }

void Dispatcher::start() const {
  std::call_once(started_, [&] {
    if (table_.start_tasks().empty()) return;
    const std::stop_token closing = state_.window_closing.get_token();
    auto ticket = state_.closing_runs->enter(closing);
    if (!ticket) return;
    std::thread([tasks = table_.start_tasks(), data_dir = state_.data_dir, trust = state_.git_trust, closing,
                 runs = state_.closing_runs, ticket = std::move(*ticket)]() mutable {
      DataDirScope data_scope(data_dir);
      GitTrustScope trust_scope(trust);
      for (const auto& task : tasks) {
        try {
          task(closing);
        } catch (...) {
          // A task keeps what it could not do for later.
        }
      }
      { auto done = std::move(ticket); }
    }).detach();
  });
}

bool Dispatcher::dispatch(std::string_view name, CallArgs args, Responder respond) const {
  const CommandRow* row = table_.find(name);
  if (!row) return false;
  start();
  if (row->mode == Mode::Sync) {
    CallContext ctx{state_, app_, row->name};
    respond(run_command_row(*row, ctx, args));
    return true;
  }
  spawn_detached([row, &state = state_, &app = app_, args = std::move(args), respond = std::move(respond)] {
    CallContext ctx{state, app, row->name};
    respond(run_command_row(*row, ctx, args));
  });
  return true;
}

}  // namespace bv

#pragma once
// One way to read and write every state file of the data directory.
//
// Each file is declared once: its place and message label in the list of the data directory
// (desktop/shell/state_files.hpp), its record type, empty value and optional migration where its
// subsystem keeps it:
//
//   const StateFile<std::vector<ActionQueueItem>> kQueueFile{state_files::action_queue};
//   auto queue = kQueueFile.read();
//   auto taken = kQueueFile.update([&](std::vector<ActionQueueItem>& items) -> std::expected<R, std::string> {...});
//
// Reading: a file that does not exist (ENOENT, ENOTDIR) is the empty value. Anything but a
// regular file is "failed to read {label}: not a regular file" (opened without blocking, so a
// FIFO never hangs a command), a file over 64 MiB is "failed to read {label}: file of {size}
// bytes is too large (at most 64 MiB)", any other failure "failed to read {label}: {cause}";
// text that does not read as the record is "failed to parse {label}: {cause}". The file is left
// as it is in every case.
// Writing: the parent folder is created ("failed to create app data directory: {cause}"), the
// value is written pretty (two spaces, no trailing newline) to a new temporary file beside it,
// flushed and renamed over the old file ("failed to write {label}: {cause}"). A value whose text
// would pass the 64 MiB read cap is not written (the file stays as it was), so every file that
// was written can be read again. Temporary files of
// the same file that a killed process left behind are removed first. A FIFO, device or socket in
// the file's place is refused ("failed to write {label}: not a regular file") and stays.
// Changing: `update` holds the file's lock across its read, change and write. The lock holds
// between threads and between processes (an flock on a lock file beside the state file, removed
// again when the lock is let go), so two commands never lose each other's changes. Never update
// one file from inside the change of the same file. A change waits for the lock at most
// `state_lock_wait()` (ten seconds): a holder that does not let go by then (a window stopped by a
// debugger or by job control while it writes) has it answer "{label} is being written by another
// Brimvale process; try again." and change nothing. Reads never wait for the lock.

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/try.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

// How a file's text is read: as text (repeated keys fail, positions in messages) or parsed into a
// JSON value first (repeated keys keep their last value).
enum class StateReading { Text, ParsedValue };

// Whether a file holds state of the control plane the app is connected to: the environment
// switch and reset delete those.
enum class StateOwner { App, ControlPlane };

// Where a state file lives and how messages name it. `name` is below the data directory; in a
// family of files (one per key) "{}" stands for the key and the family's folder is the part
// before the first "/".
struct StateFileSpec {
  std::string_view name;
  std::string_view label;
  StateOwner owner = StateOwner::App;
  // How a failure to delete it names it, when not by `label`.
  std::string_view clear_label = {};
  StateReading reading = StateReading::Text;
  // The message prefix of a failure to create the parent folder.
  std::string_view create_dir_message = "failed to create app data directory";

  bool is_family() const { return name.find("{}") != std::string_view::npos; }
  // The family's folder below the data directory ("" for a single file).
  std::string_view family_folder() const {
    return is_family() ? name.substr(0, name.find('/')) : std::string_view{};
  }
  // The file's path (with `key` in a family).
  PathResult path(std::string_view key = {}) const;
  std::string_view clearing_label() const { return clear_label.empty() ? label : clear_label; }
};

// Deletes the file (waiting for whoever is changing it), or a family's whole folder.
std::expected<void, std::string> remove_state_file(const StateFileSpec& spec);

inline constexpr std::uint64_t kStateFileSizeCap = 64ull * 1024 * 1024;

// A write of `size` bytes keeps the file readable: "failed to write {label}: the file of {size}
// bytes would exceed 64 MiB" otherwise. Every write checks it first and leaves the file as it was.
std::expected<void, std::string> check_state_write_size(std::string_view label, std::uint64_t size);

class StagedStateText;

// How long a change of a state file waits for its lock: ten seconds.
inline constexpr std::chrono::milliseconds kStateLockWait{10'000};
std::chrono::milliseconds state_lock_wait();
// The tests' hold on that clock, never called by the product: from the call on, a change waits
// `wait` for the lock instead (zero: it takes the lock only when it is free at once).
void set_state_lock_wait(std::chrono::milliseconds wait);

// "{label} is being written by another Brimvale process; try again."
std::string state_file_busy_message(std::string_view label);

// The lock of one state file, held while the object lives. Taking it never creates a folder:
// while the file's folder does not exist yet, the nearest folder above it that does is locked
// instead, and the first write creates the folders with the file's lock already held.
class StateLock {
 public:
  StateLock() = default;
  ~StateLock();
  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // The descriptor whose flock is the lock, while it is the file's own lock file; -1 otherwise.
  int descriptor() const { return holds_lock_file_ ? fd_ : -1; }
  void unlock();
  // Stands for a lock on `path` that the caller already holds.
  static StateLock held_elsewhere(const std::filesystem::path& path);

 private:
  friend StateLock lock_state_file(const std::filesystem::path& path);
  friend std::expected<StateLock, std::string> lock_state_file_for_change(const std::filesystem::path& path,
                                                                         std::string_view label);
  friend std::optional<StateLock> try_lock_state_file(const std::filesystem::path& path);
  friend std::optional<StateLock> lock_state_file_unless(const std::filesystem::path& path, std::stop_token stop);
  friend std::expected<void, std::string> write_state_text(StateLock& lock, std::string_view label,
                                                           std::string_view text, std::string_view create_dir_message);
  friend std::expected<void, std::string> place_staged_state_text(StateLock& lock, std::string_view label,
                                                                  StagedStateText& staged);
  // Without `until`, waits as long as it takes; with it, false when another holds the lock then.
  bool take(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  bool reveal_folders();

  std::filesystem::path file_;
  std::unique_lock<std::timed_mutex> local_;
  int fd_ = -1;
  bool holds_lock_file_ = false;    // fd_ locks the file's own lock file
  std::filesystem::path anchor_;    // else, when set: fd_ locks this folder above the missing ones
};

// The lock of the file at `path`, between threads and processes, waited for as long as it takes.
StateLock lock_state_file(const std::filesystem::path& path);
// The lock of the file at `path` for a change, waited for at most `state_lock_wait()`; then
// `state_file_busy_message(label)`.
std::expected<StateLock, std::string> lock_state_file_for_change(const std::filesystem::path& path,
                                                                 std::string_view label);
// The same when nobody holds it now; none, at once, when another thread or process does, and when
// its lock file cannot be opened or created (its folder is missing or not writable): it never
// waits, and never answers a lock that holds nothing.
std::optional<StateLock> try_lock_state_file(const std::filesystem::path& path);
// The lock of the file at `path`, waited for until `stop` is requested; none once it has been
// (also when the lock would be free). While another thread or process holds it, it is tried again
// every 50 ms; a lock file that cannot be opened is taken as `lock_state_file` takes it.
std::optional<StateLock> lock_state_file_unless(const std::filesystem::path& path, std::stop_token stop);

// The file's bytes, nullopt when it does not exist, or the read message.
std::expected<std::optional<std::string>, std::string> read_state_bytes(const std::filesystem::path& path,
                                                                         std::string_view label);
// The same, and the bytes must be UTF-8.
std::expected<std::optional<std::string>, std::string> read_state_text(const std::filesystem::path& path,
                                                                        std::string_view label);
// Creates the parent folder and replaces the file's content whole, atomically, under `lock`.
std::expected<void, std::string> write_state_text(StateLock& lock, std::string_view label, std::string_view text,
                                                  std::string_view create_dir_message = "failed to create app data directory");

// A state file's new text written beside it and flushed to disk, not yet in place: a change worked
// out without the file's lock while something else runs, put in place later under the lock
// (`place_staged_state_text`). Dropped unplaced, its temporary file is removed.
class StagedStateText {
 public:
  StagedStateText() = default;
  ~StagedStateText();
  StagedStateText(StagedStateText&& other) noexcept;
  StagedStateText& operator=(StagedStateText&& other) noexcept;
  StagedStateText(const StagedStateText&) = delete;
  StagedStateText& operator=(const StagedStateText&) = delete;

 private:
  friend std::expected<StagedStateText, std::string> stage_state_text(const std::filesystem::path& path,
                                                                      std::string_view label, std::string_view text);
  friend std::expected<void, std::string> place_staged_state_text(StateLock& lock, std::string_view label,
                                                                  StagedStateText& staged);
  std::filesystem::path file_;
  std::filesystem::path temp_;  // empty once placed
};

// Writes `text` to a temporary file beside the file at `path` (whose folder must exist) and
// flushes it, as a write does, without taking the file's lock; the messages are a write's.
std::expected<StagedStateText, std::string> stage_state_text(const std::filesystem::path& path, std::string_view label,
                                                             std::string_view text);
// Renames the staged text over the file, under `lock` (the file's own), as a write ends.
std::expected<void, std::string> place_staged_state_text(StateLock& lock, std::string_view label,
                                                         StagedStateText& staged);

// A change of a state file worked out ahead (`StateFile::prepare`): the bytes it was worked out
// from (none: no file), the changed value's text staged beside the file, and what the change
// returned.
template <class Result>
struct PreparedStateChange {
  std::optional<std::string> read;
  StagedStateText staged;
  Result result;
};

// Deletes a file (a missing one is fine) or a folder with everything in it.
std::expected<void, std::string> remove_file_if_exists(const std::filesystem::path& path, std::string_view label);
std::expected<void, std::string> remove_dir_if_exists(const std::filesystem::path& path, std::string_view label);

// ---- declarations -----------------------------------------------------------------------------

template <class T>
std::expected<T, std::string> parse_state(std::string_view text, std::string_view label, StateReading reading,
                                          void (*migrate)(json::Node&) = nullptr) {
  std::expected<T, std::string> value;
  if (migrate) {
    auto node = json::parse(text, json::ParseMode::Value);
    if (!node) return std::unexpected(fmt("failed to parse {}: {}", label, node.error()));
    migrate(*node);
    value = read_value<T>(*node);
  } else {
    value = reading == StateReading::Text ? read_text<T>(text) : read_text_as_value<T>(text);
  }
  if (!value) return std::unexpected(fmt("failed to parse {}: {}", label, value.error()));
  return value;
}

template <class T>
T empty_state() {
  return T{};
}

// One state file (or one family of files, with a key) of a record type.
template <class T>
struct StateFile {
  const StateFileSpec& spec;
  // The value of a file that does not exist.
  T (*empty)() = empty_state<T>;
  // Brings a stored value of an older shape up to date before it is read as the record.
  void (*migrate)(json::Node&) = nullptr;

  PathResult path(std::string_view key = {}) const { return spec.path(key); }

  // The stored value, or the empty one.
  std::expected<T, std::string> read(std::string_view key = {}) const {
    auto file = BV_TRY(path(key));
    return read_at(file);
  }

  // The stored value, or nullopt when there is no file.
  std::expected<std::optional<T>, std::string> read_if_present(std::string_view key = {}) const {
    auto file = BV_TRY(path(key));
    auto text = BV_TRY(read_state_text(file, spec.label));
    if (!text) return std::optional<T>{};
    auto value = BV_TRY(parse_state<T>(*text, spec.label, spec.reading, migrate));
    return std::optional<T>(std::move(value));
  }

  // The file's lock, for a read-check-write that `update` does not fit.
  std::expected<StateLock, std::string> lock(std::string_view key = {}) const {
    auto file = BV_TRY(path(key));
    return lock_state_file_for_change(file, spec.label);
  }

  // Reads under a lock already held.
  std::expected<T, std::string> read(const StateLock& held) const { return read_at(held.file()); }
  // Writes under a lock already held.
  std::expected<void, std::string> write(StateLock& held, const T& value) const {
    return write_state_text(held, spec.label, write_pretty(value), spec.create_dir_message);
  }

  std::expected<void, std::string> write(const T& value, std::string_view key = {}) const {
    auto held = BV_TRY(lock(key));
    return write(held, value);
  }

  // Writes `pretty`, the text write_pretty gave for a value, for a caller that needs the bytes too.
  std::expected<void, std::string> write_encoded(std::string_view pretty, std::string_view key = {}) const {
    auto held = BV_TRY(lock(key));
    return write_state_text(held, spec.label, pretty, spec.create_dir_message);
  }

  // Reads the file (or its empty value), lets `change` edit the value, and writes it back, all
  // under the file's lock. `change` returns std::expected<R, std::string>; when it fails
  // nothing is written and its message is returned.
  template <class F>
  auto update(F&& change, std::string_view key = {}) const -> std::invoke_result_t<F, T&> {
    auto held = BV_TRY(lock(key));
    auto current = BV_TRY(read(held));
    auto out = change(current);
    if (!out) return out;
    BV_TRY(write(held, current));
    return out;
  }

  // `update` in two halves, so that the flush of the write can overlap other work. `prepare` reads
  // the file without its lock, lets `change` edit the value and stages the text
  // (`stage_state_text`); `commit` takes the lock and, when the file still holds the bytes the
  // change was worked out from, renames the staged text into place; otherwise it is
  // `update(change)` on what the file holds now. Either way the file ends as `update` would leave
  // it, written and flushed the same way. `change` must give the same value for the same bytes.
  template <class F>
  auto prepare(F&& change, std::string_view key = {}) const
      -> std::expected<PreparedStateChange<std::invoke_result_t<F, T&>>, std::string> {
    auto file = BV_TRY(path(key));
    auto bytes = BV_TRY(read_state_text(file, spec.label));
    auto current = BV_TRY(value_of(bytes));
    auto out = change(current);
    if (!out) return std::unexpected(std::move(out.error()));
    auto staged = BV_TRY(stage_state_text(file, spec.label, write_pretty(current)));
    return PreparedStateChange<std::invoke_result_t<F, T&>>{std::move(bytes), std::move(staged), std::move(out)};
  }
  template <class Result, class F>
  auto commit(PreparedStateChange<Result>& prepared, F&& change, std::string_view key = {}) const
      -> std::invoke_result_t<F, T&> {
    auto held = BV_TRY(lock(key));
    auto bytes = BV_TRY(read_state_text(held.file(), spec.label));
    if (bytes == prepared.read && place_staged_state_text(held, spec.label, prepared.staged))
      return std::move(prepared.result);
    auto current = BV_TRY(value_of(bytes));
    auto out = change(current);
    if (!out) return out;
    BV_TRY(write(held, current));
    return out;
  }

  // Deletes the file, waiting for whoever is changing it.
  std::expected<void, std::string> remove(std::string_view key = {}) const {
    auto held = BV_TRY(lock(key));
    return remove_file_if_exists(held.file(), spec.clearing_label());
  }

 private:
  std::expected<T, std::string> read_at(const std::filesystem::path& file) const {
    auto text = BV_TRY(read_state_text(file, spec.label));
    return value_of(text);
  }
  std::expected<T, std::string> value_of(const std::optional<std::string>& text) const {
    if (!text) return empty();
    return parse_state<T>(*text, spec.label, spec.reading, migrate);
  }
};

// ---- the earlier free forms, over the same machinery ------------------------------------------

struct StateFileOptions {
  StateReading reading = StateReading::Text;
  std::string_view create_dir_message = "failed to create app data directory";
};

// Takes the file's lock and replaces its content.
inline std::expected<void, std::string> write_state_text(const std::filesystem::path& path, std::string_view label,
                                                         std::string_view text, const StateFileOptions& options = {}) {
  auto held = BV_TRY(lock_state_file_for_change(path, label));
  return write_state_text(held, label, text, options.create_dir_message);
}

template <class T>
std::expected<T, std::string> read_state(const std::filesystem::path& path, std::string_view label,
                                         T default_value, const StateFileOptions& options = {}) {
  auto text = BV_TRY(read_state_text(path, label));
  if (!text) return default_value;
  return parse_state<T>(*text, label, options.reading);
}

template <class T>
std::expected<T, std::string> read_state(const PathResult& path, std::string_view label, T default_value,
                                         const StateFileOptions& options = {}) {
  return read_state<T>(BV_TRY(path), label, std::move(default_value), options);
}

// Under a lock the caller holds on `path` (from lock_state_file).
template <class T>
std::expected<void, std::string> write_state(const std::filesystem::path& path, std::string_view label,
                                             const T& value, const StateFileOptions& options = {}) {
  StateLock unlocked = StateLock::held_elsewhere(path);
  return write_state_text(unlocked, label, write_pretty(value), options.create_dir_message);
}

template <class T>
std::expected<void, std::string> write_state(StateLock& held, std::string_view label, const T& value,
                                             const StateFileOptions& options = {}) {
  return write_state_text(held, label, write_pretty(value), options.create_dir_message);
}

template <class T>
std::expected<void, std::string> write_state(const PathResult& path, std::string_view label, const T& value,
                                             const StateFileOptions& options = {}) {
  const std::filesystem::path file = BV_TRY(path);
  auto held = BV_TRY(lock_state_file_for_change(file, label));
  return write_state(held, label, value, options);
}

template <class T, class F>
auto update_state(const PathResult& path, std::string_view label, T default_value, F&& change,
                  const StateFileOptions& options = {}) -> std::invoke_result_t<F, T&> {
  const std::filesystem::path file = BV_TRY(path);
  auto held = BV_TRY(lock_state_file_for_change(file, label));
  auto current = BV_TRY(read_state<T>(file, label, std::move(default_value), options));
  auto out = change(current);
  if (!out) return out;
  BV_TRY(write_state(held, label, current, options));
  return out;
}

}  // namespace bv

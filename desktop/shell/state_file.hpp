#pragma once
// One way to read and write every state file of the data directory.
//
// Reading: a file that does not exist (ENOENT, ENOTDIR) is the default; any other failure is
// "failed to read {label}: {cause}"; text that does not read as the record is
// "failed to parse {label}: {cause}" and the file is left as it is.
// Writing: the parent folder is created ("failed to create app data directory: {cause}"), the
// value is written pretty (two spaces, no trailing newline) to a temporary file in the same
// folder, flushed and renamed over the old file ("failed to write {label}: {cause}").
// Changing: `update_state` holds one in-process lock per file across its read, change and write,
// so two commands never lose each other's changes. Never update one file from inside the change
// of the same file.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "desktop/shell/data_dir.hpp"

namespace bv {

// How a file's text is read: as text (repeated keys fail, positions in messages) or parsed into a
// JSON value first (repeated keys keep their last value).
enum class StateReading { Text, ParsedValue };

struct StateFileOptions {
  StateReading reading = StateReading::Text;
  // The message prefix of a failure to create the parent folder.
  std::string_view create_dir_message = "failed to create app data directory";
};

// The file's text, nullopt when it does not exist, or the read message.
std::expected<std::optional<std::string>, std::string> read_state_text(const std::filesystem::path& path,
                                                                        std::string_view label);
// Creates the parent folder and replaces the file's content whole, atomically.
std::expected<void, std::string> write_state_text(const std::filesystem::path& path, std::string_view label,
                                                  std::string_view text, const StateFileOptions& options = {});
// The process-wide lock of one file.
std::unique_lock<std::mutex> lock_state_file(const std::filesystem::path& path);

// Deletes a file (a missing one is fine) or a folder with everything in it.
std::expected<void, std::string> remove_file_if_exists(const std::filesystem::path& path, std::string_view label);
std::expected<void, std::string> remove_dir_if_exists(const std::filesystem::path& path, std::string_view label);

template <class T>
std::expected<T, std::string> parse_state(std::string_view text, std::string_view label, StateReading reading) {
  auto value = reading == StateReading::Text ? read_text<T>(text) : read_text_as_value<T>(text);
  if (!value) return std::unexpected(fmt("failed to parse {}: {}", label, value.error()));
  return value;
}

template <class T>
std::expected<T, std::string> read_state(const std::filesystem::path& path, std::string_view label,
                                         T default_value, const StateFileOptions& options = {}) {
  auto text = read_state_text(path, label);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return default_value;
  return parse_state<T>(**text, label, options.reading);
}

template <class T>
std::expected<T, std::string> read_state(const PathResult& path, std::string_view label, T default_value,
                                         const StateFileOptions& options = {}) {
  if (!path) return std::unexpected(path.error());
  return read_state<T>(*path, label, std::move(default_value), options);
}

template <class T>
std::expected<void, std::string> write_state(const std::filesystem::path& path, std::string_view label,
                                             const T& value, const StateFileOptions& options = {}) {
  return write_state_text(path, label, write_pretty(value), options);
}

template <class T>
std::expected<void, std::string> write_state(const PathResult& path, std::string_view label, const T& value,
                                             const StateFileOptions& options = {}) {
  if (!path) return std::unexpected(path.error());
  auto lock = lock_state_file(*path);
  return write_state(*path, label, value, options);
}

// Reads the file (or its default), lets `change` edit the value, and writes it back, all under
// the file's lock. `change` returns std::expected<R, std::string>; when it fails nothing is
// written and its message is returned.
template <class T, class F>
auto update_state(const PathResult& path, std::string_view label, T default_value, F&& change,
                  const StateFileOptions& options = {}) -> std::invoke_result_t<F, T&> {
  using Out = std::invoke_result_t<F, T&>;
  if (!path) return Out(std::unexpect, path.error());
  auto lock = lock_state_file(*path);
  auto current = read_state<T>(*path, label, std::move(default_value), options);
  if (!current) return Out(std::unexpect, std::move(current.error()));
  auto out = change(*current);
  if (!out) return out;
  if (auto w = write_state(*path, label, *current, options); !w) return Out(std::unexpect, std::move(w.error()));
  return out;
}

}  // namespace bv

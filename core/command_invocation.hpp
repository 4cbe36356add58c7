#pragma once
// A structured command: one bare program name, its arguments one by one, and an optional working
// directory relative to the workspace root. Never handed to a shell. The JSON form carries no
// validity mark: check every invocation with validate_command_invocation (automation/) before
// offering, queueing or running it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"

namespace bv {

struct CommandInvocation {
  std::string executable;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;  // none: the workspace root itself

  static constexpr std::string_view record_name = "CommandInvocation";
  static constexpr auto fields() {
    using T = CommandInvocation;
    return std::tuple{req("executable", &T::executable), req("args", &T::args), opt("workingDir", &T::working_dir)};
  }
  bool operator==(const CommandInvocation&) const = default;
};

// The codecs of the records above are compiled once, in command_invocation.cpp.
extern template struct codec::RecordCodec<CommandInvocation>;

}  // namespace bv

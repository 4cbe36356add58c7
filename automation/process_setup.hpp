#pragma once
// The steps of a run that come before the spawn (automation/process.cpp): the request checked, the
// child's environment and search path worked out, and errno values turned into errors.

#include <string>
#include <vector>

#include "automation/process.hpp"

namespace bv::process_setup {

// The operating system's description of an errno value ("No such file or directory").
std::string errno_text(int code);
ProcessError process_error(ProcessErrorKind kind, int code);

// Texts handed to the system end at the first NUL byte: a text holding one would silently lose
// its tail, so such a request is refused instead. An environment change needs a plain name.
bool spec_is_well_formed(const ProcessSpec& spec);
// The child's whole environment as "NAME=value" entries: the request's (else this process's),
// with the request's changes applied in order.
std::vector<std::string> child_environment(const ProcessSpec& spec);
// The request's search path, else the PATH of `env`, else the system's default path.
std::string search_path_for(const ProcessSpec& spec, const std::vector<std::string>& env);

}  // namespace bv::process_setup

#pragma once

#include <string>
#include <tuple>

#include "core/codec.hpp"

namespace bv {

class CommandTable;

struct HealthStatus {
  std::string status;
  std::string version;
  static constexpr std::string_view record_name = "HealthStatus";
  static constexpr auto fields() {
    return std::tuple{req("status", &HealthStatus::status), req("version", &HealthStatus::version)};
  }
};

HealthStatus app_health();

// `app_health` and `audit_event_list`.
void register_shell_commands(CommandTable& table);

// The codecs of the records above are compiled once, in health.cpp.
extern template struct codec::RecordCodec<HealthStatus>;

}  // namespace bv

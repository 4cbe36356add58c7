/*
 * Gives an audit entry its JSON shape: the codec reads and writes it through the table in
 * `fields()`, whose order is the order of the written keys. The workspace, plan and action ids may
 * be empty and are then written as null, so an entry has the same seven keys whatever it concerns.
 */
#pragma once
// One entry of the audit log.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/codec.hpp"
#include "core/enums.hpp"

namespace bv {

struct AuditEvent {
  std::string id;
  // The braces select the enumerator with value 0, so a fresh entry never holds an indeterminate
  // kind.
  AuditEventKind kind{};
  std::optional<std::string> workspace_id;
  std::optional<std::string> plan_id;
  std::optional<std::string> action_id;
  std::string message;
  std::uint64_t created_at = 0;

  static constexpr std::string_view record_name = "AuditEvent";
  static constexpr auto fields() {
    using E = AuditEvent;
    return std::tuple{req("id", &E::id),
                      req("kind", &E::kind),
                      opt("workspaceId", &E::workspace_id),
                      opt("planId", &E::plan_id),
                      opt("actionId", &E::action_id),
                      req("message", &E::message),
                      req("createdAt", &E::created_at)};
  }
  bool operator==(const AuditEvent&) const = default;
};

// The codecs of the records above are compiled once, in audit_event.cpp.
extern template struct codec::RecordCodec<AuditEvent>;

}  // namespace bv

#include "core/audit_event.hpp"

namespace bv {

template struct codec::RecordCodec<AuditEvent>;

}  // namespace bv

// The codecs of the records in core/audit_event.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/audit_event.hpp"

namespace bv {

template struct codec::RecordCodec<AuditEvent>;

}  // namespace bv

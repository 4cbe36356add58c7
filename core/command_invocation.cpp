// The codecs of the records in core/command_invocation.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/command_invocation.hpp"

namespace bv {

template struct codec::RecordCodec<CommandInvocation>;

}  // namespace bv

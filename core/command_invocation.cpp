#include "core/command_invocation.hpp"

namespace bv {

template struct codec::RecordCodec<CommandInvocation>;

}  // namespace bv

// The codecs of the records in core/ai_provider_records.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/ai_provider_records.hpp"

namespace bv {

template struct codec::RecordCodec<AiProviderConfig>;
template struct codec::RecordCodec<AiProviderRuntimeLastCall>;
template struct codec::RecordCodec<AiProviderRuntimeDetails>;
template struct codec::RecordCodec<AiProviderReadiness>;

}  // namespace bv

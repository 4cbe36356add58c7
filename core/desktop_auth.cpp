// The codecs of the records in core/desktop_auth.hpp: compiled once, here, rather than in
// every file that reads or writes them.
#include "core/desktop_auth.hpp"

namespace bv {

template struct codec::RecordCodec<DesktopAuthSession>;

}  // namespace bv

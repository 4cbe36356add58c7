#include "core/desktop_auth.hpp"

namespace bv {

template struct codec::RecordCodec<DesktopAuthSession>;

}  // namespace bv

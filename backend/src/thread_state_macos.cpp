#include "thread_state.hpp"

namespace tavon {

// CommonCrypto and the Security framework keep no per-thread state that outlives a call.
void release_thread_state() {}

}  // namespace tavon

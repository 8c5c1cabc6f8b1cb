/*
 * Has OpenSSL free what it holds for the calling thread alone.
 */
#include <openssl/crypto.h>

#include "thread_state.hpp"

namespace tavon {

void release_thread_state() {
  OPENSSL_thread_stop();
}

}  // namespace tavon

#pragma once
// macOS only: a CoreFoundation object owned like any other handle, released once.

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <type_traits>

namespace tavon {

struct CfRelease {
  void operator()(CFTypeRef object) const {
    if (object) CFRelease(object);
  }
};

template <class Ref>
using CfHeld = std::unique_ptr<std::remove_pointer_t<Ref>, CfRelease>;

}  // namespace tavon

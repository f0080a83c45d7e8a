// The program's native bridge: a small shared library the application loads
// at start-up. It reports the content hash it was built with, so a library
// left over from another build is refused instead of half-working.

#include <atomic>

#ifndef QUORVEL_NATIVE_BRIDGE_HASH
#error "QUORVEL_NATIVE_BRIDGE_HASH must be defined by the build"
#endif

namespace {
std::atomic<int> initCalls{0};
}

extern "C" __attribute__((visibility("default"))) const char *quorvel_native_bridge_hash()
{
    return QUORVEL_NATIVE_BRIDGE_HASH;
}

// Returns how many times it has been called, this call included; the
// application calls it once.
extern "C" __attribute__((visibility("default"))) int quorvel_native_bridge_init()
{
    return ++initCalls;
}

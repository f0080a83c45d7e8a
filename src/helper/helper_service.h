#pragma once
// The helper's socket service: one session per accepted connection, each on
// its own thread (the session's serial queue), and the single slot that
// decides which session may own the running core.

#include "helper/code_signature.h"

#include <mutex>
#include <string>

namespace qv::helper {

class Session;

struct Identity {
    std::string bundlePath;   // the enclosing application bundle, links resolved
    int bundleFd = -1;        // that directory, opened once at start-up
    std::string build;        // its CFBundleVersion, read once at start-up
    signing::PublicKey anchor{};
    std::string team;
    std::string stagingTemplate = "/run/quorvel-tun.XXXXXX";
};

// The bundle's check: its main executable signed as the application, with
// the Info.plist bytes it binds. Answers those bytes when the check passes.
// Logs "signature_rejected status=N" when a present signature is refused.
[[nodiscard]] std::optional<std::string> verifiedBundle(const Identity &identity);

void logLifecycle(const std::string &message);

class Listener {
public:
    explicit Listener(Identity identity) : m_identity(std::move(identity)) {}
    // Accepts connections on `listenFd` until it fails; never returns normally.
    [[noreturn]] void serve(int listenFd);

    // The single core slot.
    bool claim(Session *session);
    void release(Session *session);
    [[nodiscard]] const Identity &identity() const { return m_identity; }

private:
    Identity m_identity;
    std::mutex m_activeLock;
    Session *m_active = nullptr;
};

} // namespace qv::helper

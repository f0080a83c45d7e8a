#pragma once
// Our plug-in on "com.quorvel.client/apple" and "com.quorvel.client/core_events".
// The TUN methods reach the privileged helper over its socket: "tunStatus"
// probes it ("enabled" when it answers for this build, "in_use" when another
// connection owns its core, "unavailable" when it cannot be reached;
// "root_not_served" without asking when the client runs as root, whom it
// never serves), "tunRegister"/"tunUnregister" install and remove it
// (through pkexec when the client is not root), and "tunStartCore",
// "tunSendCore", "tunStopCore" run the core under it, whose messages come
// back as data frames and whose end as the disconnected frame. Without a
// helper the core runs as a child process and stopping a helper core is a
// harmless no-op.

#include "platform/channels.h"
#include "platform/helper_client.h"

namespace qv {

void registerQuorvelPlugin(ChannelRegistry &registry = ChannelRegistry::instance(),
                           HelperSettings settings = HelperSettings::fromEnvironment());

// Event frame types on the core events channel.
enum class CoreFrameType : quint8 { ready = 0, connected = 1, disconnected = 2, data = 3, error = 4 };
QByteArray coreEventFrame(CoreFrameType type, const QByteArray &payload = {});

} // namespace qv

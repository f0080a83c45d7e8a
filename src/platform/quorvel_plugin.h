#pragma once
// Our plug-in on "com.quorvel.client/apple" and "com.quorvel.client/core_events"
// for a machine without the privileged helper: the TUN service reports
// "unavailable", the core therefore always runs as a child process, and
// stopping a helper core is a harmless no-op.

#include "platform/channels.h"

namespace qv {

void registerQuorvelPlugin(ChannelRegistry &registry = ChannelRegistry::instance());

// Event frame types on the core events channel.
enum class CoreFrameType : quint8 { ready = 0, connected = 1, disconnected = 2, data = 3, error = 4 };
QByteArray coreEventFrame(CoreFrameType type, const QByteArray &payload = {});

} // namespace qv

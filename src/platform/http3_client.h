#pragma once
// The HTTP/3 client behind our plug-in's "http3Send" and "http3Cancel": one
// control-plane request per call, QUIC by ngtcp2 with GnuTLS, HTTP/3 by
// nghttp3, each request on a worker thread of its own so the event loop never
// waits on the network. The libraries are linked directly, so the client is
// always there; "native_unavailable" therefore never comes from here.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <utility>

namespace qv {

// Process-wide connection settings of the client. Production leaves them
// empty (system trust store, the addresses as given); tests trust their own
// certificate authority and send public test addresses to loopback servers.
struct Http3ClientSettings {
    QList<QByteArray> extraCaPem;
    std::function<std::pair<QHostAddress, quint16>(const QHostAddress &, quint16)> dial;
};
Http3ClientSettings &http3ClientSettings();

// At most this many requests run at once; one more is refused "native_busy".
inline constexpr int kMaxHttp3Requests = 8;

// Runs the request document `payload` (UTF-8 JSON) and yields the answer
// document. A document it cannot run fails with ChannelError
// "invalid_request", a request over the limit or under a used id with
// "native_busy". Every other outcome, failures included, is an answer.
QCoro::Task<QByteArray> http3Send(QString id, QByteArray payload);
// Stops the request with that id (it then answers "cancelled"); an unknown
// or finished id is ignored.
void http3Cancel(const QString &id);
// The plug-in's two methods: "http3Send" takes {"id": text, "payload":
// bytes} and answers the bytes of the answer document; "http3Cancel" takes
// the id text.
QCoro::Task<QVariant> answerHttp3Method(QString method, QVariant arguments);
// What the answers name as "implementation".
QString http3Implementation();

} // namespace qv

/*
 * Sends one HTTPS request over HTTP/3 on a thread of its own and answers with a JSON document.
 * http3Send checks the payload on the event loop and starts the worker, where runRequest tries the
 * given addresses in turn, each through an H3Attempt that owns the socket, the TLS session and the
 * QUIC and HTTP/3 connections. Within an attempt one poll loop moves datagrams between the socket
 * and ngtcp2, which hands stream data to nghttp3, whose callbacks fill the H3Answer. H3Control is
 * what the two threads share while the request runs: http3Cancel sets its flag and wakes the poll.
 * The answer comes back through a QPromise that the waiting coroutine resumes on.
 */
#include "platform/http3_client.h"

#include "platform/channels.h"

#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QUrl>

#include <QCoro/QCoroFuture>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv {

namespace {

// Shared by all addresses of a request, not granted to each of them.
constexpr int kDefaultConnectMs = 2400;
constexpr int kDefaultTimeoutMs = 15000;
// Counts the response body's bytes as received, before base64 makes them about a third longer in
// the answer.
constexpr qint64 kDefaultMaxBytes = 8 * 1024 * 1024;
// Further addresses in the request are ignored, not refused.
constexpr int kMaxAddresses = 8;
// The smallest share of the connect budget one address gets, so a long list
// does not starve every address of a handshake.
constexpr std::chrono::milliseconds kMinAddressSlice{400};
// Reported as quic_frame for a failed request stream, because nghttp3's callbacks pass an error
// code but no frame type.
constexpr uint64_t kFrameResetStream = 0x04;
// QUIC works with TLS 1.3 alone, so older versions are switched off. It also forbids TLS 1.3's
// middlebox compatibility mode, which GnuTLS would otherwise use; the last item turns that off.
constexpr auto kTlsPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                              "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
                              "+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

// Nanoseconds, the unit ngtcp2 expects. Deadlines, packet times and measured durations must all
// come from this one clock, since they are compared and subtracted directly.
ngtcp2_tstamp steadyNow()
{
    return ngtcp2_tstamp(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The reason words the diagnostics know for a failure on our side.
QString localReasonWord(int liberr)
{
    switch (liberr) {
    case NGTCP2_ERR_FLOW_CONTROL:
        return QStringLiteral("flow_control");
    case NGTCP2_ERR_STREAM_LIMIT:
        return QStringLiteral("stream_limit");
    case NGTCP2_ERR_FINAL_SIZE:
        return QStringLiteral("final_size");
    case NGTCP2_ERR_CONNECTION_ID_LIMIT:
        return QStringLiteral("connection_id");
    case NGTCP2_ERR_TRANSPORT_PARAM:
    case NGTCP2_ERR_MALFORMED_TRANSPORT_PARAM:
    case NGTCP2_ERR_REQUIRED_TRANSPORT_PARAM:
        return QStringLiteral("transport_parameters");
    default:
        return QStringLiteral("unclassified");
    }
}

// Rounds down: 1,999,999 ns is reported as 1 ms.
qint64 toMs(ngtcp2_tstamp ns)
{
    return qint64(ns / NGTCP2_MILLISECONDS);
}

// One address to try: the one the caller named (reported as "peer") and
// where its datagrams go (the same, unless the test settings divert it).
struct H3Target {
    // The address the caller listed, which goes into the answer even when the datagrams are sent
    // elsewhere.
    QString shown;
    sockaddr_storage addr{};
    socklen_t addrLen = 0;
};

// The request document, checked and turned into plain values on the event
// loop, so the worker touches nothing shared.
struct H3Request {
    // Without brackets for an IPv6 address. This is the name the certificate is checked against,
    // and the SNI name when it is not an address.
    std::string host;
    bool hostIsIp = false;
    // What goes into ":authority": an IPv6 address in brackets, and the port only when it is not
    // 443.
    std::string authority;
    std::string path;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    // Already decoded from base64. nghttp3 is given a pointer into this array, so it must stay
    // unchanged until the attempt is over.
    QByteArray body;
    std::vector<H3Target> targets;
    int connectMs = kDefaultConnectMs;
    int timeoutMs = kDefaultTimeoutMs;
    qint64 maxBytes = kDefaultMaxBytes;
    QList<QByteArray> extraCa;
};

// Collects the result across all attempts of one request. An empty `error` means success and
// decides which fields toJson writes; the optional fields are left out of the document while
// unset.
struct H3Answer {
    // Set only when a complete response has arrived, so a handshake that succeeded before a later
    // failure still reports false.
    bool verified = false;
    QString peer;
    qint64 handshakeMs = 0;
    qint64 httpMs = 0;
    QString error;
    std::optional<quint64> quicCode;
    std::optional<bool> quicRemote;
    std::optional<quint64> quicFrame;
    QString quicReason;
    int connectBudgetMs = 0;
    // Turns true once bytes or the end of the request stream have been put into a packet. A caller
    // can use it to tell a request that cannot have reached the server from one that might have.
    bool requestStarted = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Replaces whatever failure was recorded before and wipes its QUIC details, so those must be
    // filled in after this call, not before it. An empty reason clears the failure, which
    // runRequest uses between addresses.
    void failWith(const QString &reason)
    {
        error = reason;
        quicCode.reset();
        quicRemote.reset();
        quicFrame.reset();
        quicReason.clear();
    }

    // A failed request still reports its timings and peer, but status, headers and body are
    // written only when `error` is empty, so a partly received response is never passed on.
    QByteArray toJson() const
    {
        QJsonObject o;
        o.insert(u"verified", verified);
        if (!peer.isEmpty())
            o.insert(u"peer", peer);
        o.insert(u"handshake_ms", handshakeMs);
        o.insert(u"http_ms", httpMs);
        if (!error.isEmpty())
            o.insert(u"error", error);
        // QUIC error codes are at most 62 bits long, so the signed 64-bit conversion keeps their
        // value.
        if (quicCode)
            o.insert(u"quic_code", qint64(*quicCode));
        if (quicRemote)
            o.insert(u"quic_remote", *quicRemote);
        if (quicFrame)
            o.insert(u"quic_frame", qint64(*quicFrame));
        if (!quicReason.isEmpty())
            o.insert(u"quic_reason", quicReason);
        o.insert(u"implementation", http3Implementation());
        o.insert(u"connect_budget_ms", connectBudgetMs);
        // Every connection is closed before the answer leaves the worker.
        o.insert(u"cleanup_pending", false);
        o.insert(u"request_started", requestStarted);
        if (error.isEmpty()) {
            o.insert(u"protocol", QStringLiteral("h3"));
            o.insert(u"status", status);
            QJsonObject h;
            for (const auto &[name, value] : headers) {
                const QString key = QString::fromLatin1(name);
                const QString text = QString::fromUtf8(value);
                // A JSON object holds one value for each name, so repeated fields are joined in
                // order of arrival: "a" followed by "b" becomes "a, b".
                h.insert(key, h.contains(key) ? h.value(key).toString() + QStringLiteral(", ") + text : text);
            }
            o.insert(u"headers", h);
            o.insert(u"body", QString::fromLatin1(body.toBase64()));
        }
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
};

// Shared between the event loop (which cancels) and the worker.
struct H3Control {
    std::atomic<bool> cancelled{false};
    // Minus one when no descriptor could be made; http3Send checks this before it starts a worker.
    // Nothing reads the counter back, so after a cancel the descriptor stays readable and later
    // polls return at once too.
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    H3Control() = default;
    // Owns the descriptor, so a copy would close it twice.
    H3Control(const H3Control &) = delete;
    H3Control &operator=(const H3Control &) = delete;
    ~H3Control()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    void cancel()
    {
        // The flag is set before the wake-up, so a worker that returns from poll because of the
        // write is sure to find it set. A worker that is not polling sees it at its next check.
        // The write must be eight bytes, as eventfd requires.
        cancelled = true;
        const uint64_t one = 1;
        if (wakeFd >= 0)
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
};

// One QUIC connection to one address, carrying the one request.
class H3Attempt {
public:
    // `done` is a complete response, `nextAddress` a failure that another address might not share,
    // and `fatal` one that ends the whole request.
    enum class Outcome { done, nextAddress, fatal };

    H3Attempt(const H3Request &request, const H3Target &target, H3Control &control, H3Answer &answer)
        : m_req(request), m_target(target), m_control(control), m_answer(answer)
    {
    }
    // GnuTLS, ngtcp2 and nghttp3 hold pointers to this object and its members, so it must stay
    // where it was built.
    H3Attempt(const H3Attempt &) = delete;
    H3Attempt &operator=(const H3Attempt &) = delete;

    // Works for a half-built attempt, since each handle is null until made. The connections go
    // before the TLS session their callbacks use, and the credentials after the session, because
    // GnuTLS keeps a reference to them and does not copy.
    ~H3Attempt()
    {
        if (m_h3)
            nghttp3_conn_del(m_h3);
        if (m_conn)
            ngtcp2_conn_del(m_conn);
        if (m_session)
            gnutls_deinit(m_session);
        if (m_cred)
            gnutls_certificate_free_credentials(m_cred);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Drives the connection until it has an outcome. Both deadlines are points on steadyNow's
    // clock, and m_answer holds the details of a failure by the time this returns. The loop
    // repeats its checks after every wake-up, so it does not matter which event ended the poll.
    Outcome run(ngtcp2_tstamp handshakeDeadline, ngtcp2_tstamp overallDeadline)
    {
        m_start = steadyNow();
        m_answer.peer = m_target.shown;
        if (!setUp())
            return finish(Outcome::nextAddress);
        // Sends the first handshake packet. Without it the server would stay silent and the loop
        // would have nothing to wait for but timers.
        if (!writePackets())
            return finish(failureOutcome());
        for (;;) {
            // Comes before the completion check, so a request cancelled just as its response ended
            // is still reported as cancelled.
            if (m_control.cancelled.load()) {
                m_answer.failWith(QStringLiteral("cancelled"));
                sendClose();
                return finish(Outcome::fatal);
            }
            if (m_responseComplete) {
                sendClose();
                m_answer.verified = true;
                return finish(Outcome::done);
            }
            const ngtcp2_tstamp now = steadyNow();
            // Uses up this address's share only; runRequest goes on with the next address while
            // the connect budget lasts.
            if (!m_handshakeDone && now >= handshakeDeadline) {
                m_answer.failWith(QStringLiteral("quic_timeout"));
                return finish(Outcome::nextAddress);
            }
            if (now >= overallDeadline) {
                m_answer.failWith(m_handshakeDone ? QStringLiteral("response_timeout")
                                                  : QStringLiteral("quic_timeout"));
                sendClose();
                return finish(Outcome::fatal);
            }
            // The library's own next timer, for retransmission, delayed acknowledgements or the
            // idle limit. Handling it often creates packets, so writePackets must follow before
            // the loop waits again.
            const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(m_conn);
            if (expiry <= now) {
                const int rv = ngtcp2_conn_handle_expiry(m_conn, now);
                if (rv != 0) {
                    failLocal(rv);
                    return finish(failureOutcome());
                }
                if (!writePackets())
                    return finish(failureOutcome());
                continue;
            }
            // Each of these times is later than `now`, because the checks above have dealt with
            // those that were not. The unsigned subtraction below therefore cannot wrap.
            const ngtcp2_tstamp wake = std::min({expiry, m_handshakeDone ? overallDeadline : handshakeDeadline,
                                                 overallDeadline});
            // Rounds up to whole milliseconds, so poll does not return just before the timer and
            // spin with a wait of zero: 1,500,000 ns becomes 2 ms, not 1. The cap of a minute also
            // keeps the value within an int.
            const int waitMs = int(std::min<ngtcp2_tstamp>((wake - now + NGTCP2_MILLISECONDS - 1) / NGTCP2_MILLISECONDS,
                                                            60000));
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_control.wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, waitMs);
            if (ready < 0 && errno != EINTR) {
                networkFailure(errno);
                return finish(failureOutcome());
            }
            // POLLERR is treated like input because recv then returns the pending socket error,
            // such as a refused port reported by ICMP, and readPackets records it.
            if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR))) {
                if (!readPackets())
                    return finish(failureOutcome());
                // The null m_h3 keeps this to one start per connection. startHttp3 only queues the
                // request; the writePackets call after it puts it on the wire.
                if (m_handshakeDone && !m_h3 && !startHttp3())
                    return finish(Outcome::fatal);
                if (!writePackets())
                    return finish(failureOutcome());
            }
        }
    }

private:
    // Before the handshake a failure concerns this address, so another may be tried. Afterwards
    // the request may already have reached the server, and a second address could make it run
    // twice. A rejected certificate or a cancel ends everything at any stage.
    Outcome failureOutcome() const
    {
        if (m_answer.error == QLatin1String("certificate_rejected") || m_answer.error == QLatin1String("cancelled"))
            return Outcome::fatal;
        return m_handshakeDone ? Outcome::fatal : Outcome::nextAddress;
    }

    // Fills in the timings on the way out. With a handshake done after 80 ms and the response
    // complete at 200 ms they are 80 and 120. Without a handshake, handshake_ms is the time spent
    // on this address and http_ms is 0.
    Outcome finish(Outcome outcome)
    {
        const ngtcp2_tstamp now = steadyNow();
        if (m_handshakeDone) {
            m_answer.handshakeMs = toMs(m_handshakeAt - m_start);
            m_answer.httpMs = toMs((m_responseComplete ? m_completeAt : now) - m_handshakeAt);
        } else {
            m_answer.handshakeMs = toMs(now - m_start);
            m_answer.httpMs = 0;
        }
        return outcome;
    }

    bool setUp()
    {
        // Non-blocking, so readPackets can empty the socket and stop. Connecting a UDP socket
        // sends nothing: it fixes the peer for send and recv, lets the kernel report ICMP errors
        // and selects the local address.
        m_fd = ::socket(m_target.addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<const sockaddr *>(&m_target.addr), m_target.addrLen) != 0) {
            networkFailure(errno);
            return false;
        }
        // ngtcp2 needs both ends of the path, and the local one is known only after connect has
        // chosen it.
        m_localLen = sizeof m_local;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&m_local), &m_localLen) != 0) {
            networkFailure(errno);
            return false;
        }
        if (!setUpTls() || !setUpQuic()) {
            m_answer.failWith(QStringLiteral("quic_transport_error"));
            return false;
        }
        // ngtcp2's crypto callbacks fetch the session from the connection, so the two must be tied
        // together before the first packet is written.
        ngtcp2_conn_set_tls_native_handle(m_conn, m_session);
        return true;
    }

    bool setUpTls()
    {
        if (gnutls_certificate_allocate_credentials(&m_cred) != 0)
            return false;
        // Success is the number of certificates loaded, so only a negative result is an error here
        // and for the extra ones below.
        if (gnutls_certificate_set_x509_system_trust(m_cred) < 0)
            return false;
        for (const QByteArray &pem : m_req.extraCa) {
            gnutls_datum_t datum{reinterpret_cast<unsigned char *>(const_cast<char *>(pem.constData())),
                                 unsigned(pem.size())};
            if (gnutls_certificate_set_x509_trust_mem(m_cred, &datum, GNUTLS_X509_FMT_PEM) < 0)
                return false;
        }
        // QUIC has no EndOfEarlyData message, hence the last flag.
        if (gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0)
            return false;
        if (gnutls_priority_set_direct(m_session, kTlsPriority, nullptr) != 0)
            return false;
        if (ngtcp2_crypto_gnutls_configure_client_session(m_session) != 0)
            return false;
        // The crypto helpers find the connection through the session pointer. The connection does
        // not exist yet, so this reads m_conn at the time of the call. verifyPeer reaches the
        // attempt the same way through user_data.
        m_connRef.get_conn = [](ngtcp2_crypto_conn_ref *ref) {
            return static_cast<H3Attempt *>(ref->user_data)->m_conn;
        };
        m_connRef.user_data = this;
        gnutls_session_set_ptr(m_session, &m_connRef);
        if (gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_cred) != 0)
            return false;
        // Not const, because GnuTLS's datum takes a mutable pointer. With the mandatory flag the
        // handshake fails when the server does not agree on "h3".
        static unsigned char h3[] = "h3";
        gnutls_datum_t alpn{h3, 2};
        if (gnutls_alpn_set_protocols(m_session, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0)
            return false;
        // An address is no server name: SNI carries names only.
        if (!m_req.hostIsIp
            && gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, m_req.host.data(), m_req.host.size()) != 0)
            return false;
        gnutls_session_set_verify_function(m_session, &H3Attempt::verifyPeer);
        return true;
    }

    // Runs inside the handshake, before any request data exists to send. It can return only a TLS
    // error, so it leaves m_certificateRejected behind for failLocal to tell this case from other
    // TLS failures.
    static int verifyPeer(gnutls_session_t session)
    {
        auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
        auto *self = static_cast<H3Attempt *>(ref->user_data);
        unsigned status = 0;
        // The name (or address) of the URL, whichever address the datagrams went to.
        const int rv = gnutls_certificate_verify_peers3(session, self->m_req.host.c_str(), &status);
        // A negative result means the check could not be carried out, a nonzero status that the
        // certificate failed it; both refuse the connection.
        if (rv < 0 || status != 0) {
            self->m_certificateRejected = true;
            return GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
        }
        return 0;
    }

    bool setUpQuic()
    {
        ngtcp2_callbacks cb{};
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = [](uint8_t *dest, size_t len, const ngtcp2_rand_ctx *) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); };
        // Makes a further ID that the server may address us by, with the token that lets a
        // stateless reset for it be recognised. Both must be unpredictable, so a failing random
        // source ends the connection.
        cb.get_new_connection_id = [](ngtcp2_conn *, ngtcp2_cid *cid, uint8_t *token, size_t cidlen, void *) {
            if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0
                || gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
                return int(NGTCP2_ERR_CALLBACK_FAILURE);
            cid->datalen = cidlen;
            return 0;
        };
        cb.handshake_completed = [](ngtcp2_conn *, void *user) {
            auto *self = static_cast<H3Attempt *>(user);
            self->m_handshakeDone = true;
            self->m_handshakeAt = steadyNow();
            return 0;
        };
        cb.recv_stream_data = &H3Attempt::onStreamData;
        // nghttp3 keeps pointers to sent data until it is acknowledged, since it may have to be
        // sent again. This tells it which part it can let go.
        cb.acked_stream_data_offset = [](ngtcp2_conn *, int64_t stream, uint64_t, uint64_t len, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            return self->m_h3 && nghttp3_conn_add_ack_offset(self->m_h3, stream, len) != 0
                ? int(NGTCP2_ERR_CALLBACK_FAILURE)
                : 0;
        };
        cb.stream_close = [](ngtcp2_conn *, uint32_t flags, int64_t stream, uint64_t code, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            // Without the flag the code carries no application error, so the close is passed on as
            // a normal one.
            if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET))
                code = NGHTTP3_H3_NO_ERROR;
            if (!self->m_h3)
                return 0;
            const int rv = nghttp3_conn_close_stream(self->m_h3, stream, code);
            // nghttp3 may not know the stream, or may have dropped it already; that is no reason
            // to end the connection.
            return rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND ? self->h3Failure(rv) : 0;
        };
        cb.stream_reset = [](ngtcp2_conn *, int64_t stream, uint64_t, uint64_t, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            return self->m_h3 && nghttp3_conn_shutdown_stream_read(self->m_h3, stream) != 0
                ? int(NGTCP2_ERR_CALLBACK_FAILURE)
                : 0;
        };
        cb.stream_stop_sending = [](ngtcp2_conn *, int64_t stream, uint64_t, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            return self->m_h3 && nghttp3_conn_shutdown_stream_read(self->m_h3, stream) != 0
                ? int(NGTCP2_ERR_CALLBACK_FAILURE)
                : 0;
        };
        // The server has granted more room on a stream, which undoes the block writePackets placed
        // on it.
        cb.extend_max_stream_data = [](ngtcp2_conn *, int64_t stream, uint64_t, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            return self->m_h3 && nghttp3_conn_unblock_stream(self->m_h3, stream) != 0
                ? int(NGTCP2_ERR_CALLBACK_FAILURE)
                : 0;
        };

        // Random connection IDs. The first destination ID is a placeholder until the server
        // chooses its own, and QUIC requires at least 8 bytes for it.
        ngtcp2_cid dcid;
        ngtcp2_cid scid;
        dcid.datalen = 18;
        scid.datalen = 17;
        if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0
            || gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0)
            return false;

        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = steadyNow();
        // Our own deadlines end the handshake; the library's must not come first.
        settings.handshake_timeout = ngtcp2_duration(m_req.timeoutMs) * NGTCP2_MILLISECONDS;

        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        // Receive windows: 1 MiB on the request's stream, 256 KiB on each stream the server opens,
        // 4 MiB over all. A longer response stalls unless the callbacks extend the windows as data
        // is consumed.
        params.initial_max_stream_data_bidi_local = 1024 * 1024;
        params.initial_max_stream_data_uni = 256 * 1024;
        params.initial_max_data = 4 * 1024 * 1024;
        // The server may open no two-way streams and three one-way ones, which are exactly its
        // HTTP/3 control stream and its two QPACK streams.
        params.initial_max_streams_bidi = 0;
        params.initial_max_streams_uni = 3;
        params.max_idle_timeout = 30 * NGTCP2_SECONDS;

        ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr *>(&m_local), ngtcp2_socklen(m_localLen)},
                         {reinterpret_cast<ngtcp2_sockaddr *>(const_cast<sockaddr_storage *>(&m_target.addr)),
                          ngtcp2_socklen(m_target.addrLen)},
                         nullptr};
        // `this` becomes the user pointer that each callback casts back to H3Attempt.
        return ngtcp2_conn_client_new(&m_conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                      nullptr, this)
            == 0;
    }

    // After the handshake: the control and QPACK streams, then the request.
    bool startHttp3()
    {
        // Checks the agreed protocol once more before HTTP/3 is spoken on the connection.
        gnutls_datum_t alpn{};
        if (gnutls_alpn_get_selected_protocol(m_session, &alpn) != 0 || alpn.size != 2
            || std::memcmp(alpn.data, "h3", 2) != 0) {
            m_answer.failWith(QStringLiteral("http3_protocol_error"));
            return false;
        }
        nghttp3_callbacks cb{};
        cb.recv_header = &H3Attempt::onHeader;
        cb.recv_data = [](nghttp3_conn *, int64_t stream, const uint8_t *data, size_t len, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            // The size is checked before the append, so the stored body never exceeds the limit.
            // With max_bytes 10 and 8 bytes held, 2 more are accepted and 3 are not. The failure
            // travels through nghttp3 and onStreamData to failLocal, which reads m_bodyLimit to
            // name it.
            if (stream == self->m_stream) {
                if (self->m_answer.body.size() + qint64(len) > self->m_req.maxBytes) {
                    self->m_bodyLimit = true;
                    return int(NGHTTP3_ERR_CALLBACK_FAILURE);
                }
                self->m_answer.body.append(reinterpret_cast<const char *>(data), qsizetype(len));
            }
            // The count nghttp3_conn_read_stream returns leaves body bytes out, so their
            // flow-control credit is given back here. Without it the server would have to stop
            // once the first window was used up.
            ngtcp2_conn_extend_max_stream_offset(self->m_conn, stream, len);
            ngtcp2_conn_extend_max_offset(self->m_conn, len);
            return 0;
        };
        // Bytes nghttp3 had to hold back, for instance while waiting for QPACK entries, are
        // credited when it gets to them.
        cb.deferred_consume = [](nghttp3_conn *, int64_t stream, size_t consumed, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            ngtcp2_conn_extend_max_stream_offset(self->m_conn, stream, consumed);
            ngtcp2_conn_extend_max_offset(self->m_conn, consumed);
            return 0;
        };
        cb.end_stream = [](nghttp3_conn *, int64_t stream, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            // Only marks the end; the loop in run then closes the connection and returns. The
            // stream ID check keeps other streams from ending the request.
            if (stream == self->m_stream && !self->m_responseComplete) {
                self->m_responseComplete = true;
                self->m_completeAt = steadyNow();
            }
            return 0;
        };
        cb.stream_close = [](nghttp3_conn *, int64_t stream, uint64_t code, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            // Once the response is complete an error code on the stream no longer matters, so it
            // is not allowed to spoil the answer.
            if (stream == self->m_stream && !self->m_responseComplete && code != NGHTTP3_H3_NO_ERROR)
                self->peerStreamError(code);
            return 0;
        };
        cb.reset_stream = [](nghttp3_conn *, int64_t stream, uint64_t code, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            if (stream == self->m_stream && !self->m_responseComplete)
                self->peerStreamError(code);
            return ngtcp2_conn_shutdown_stream_write(self->m_conn, stream, code) != 0
                ? int(NGHTTP3_ERR_CALLBACK_FAILURE)
                : 0;
        };
        cb.stop_sending = [](nghttp3_conn *, int64_t stream, uint64_t code, void *user, void *) {
            auto *self = static_cast<H3Attempt *>(user);
            return ngtcp2_conn_shutdown_stream_read(self->m_conn, stream, code) != 0
                ? int(NGHTTP3_ERR_CALLBACK_FAILURE)
                : 0;
        };
        nghttp3_settings settings;
        nghttp3_settings_default(&settings);
        if (nghttp3_conn_client_new(&m_h3, &cb, &settings, nghttp3_mem_default(), this) != 0) {
            m_answer.failWith(QStringLiteral("http3_protocol_error"));
            return false;
        }
        // The server's limits must allow all four streams at once; if they do not, the request
        // fails here. From then on m_stream tells the response apart from other traffic.
        int64_t control = -1;
        int64_t encoder = -1;
        int64_t decoder = -1;
        if (ngtcp2_conn_open_uni_stream(m_conn, &control, nullptr) != 0
            || ngtcp2_conn_open_uni_stream(m_conn, &encoder, nullptr) != 0
            || ngtcp2_conn_open_uni_stream(m_conn, &decoder, nullptr) != 0
            || ngtcp2_conn_open_bidi_stream(m_conn, &m_stream, nullptr) != 0) {
            m_answer.failWith(QStringLiteral("quic_transport_error"));
            return false;
        }
        if (nghttp3_conn_bind_control_stream(m_h3, control) != 0
            || nghttp3_conn_bind_qpack_streams(m_h3, encoder, decoder) != 0) {
            m_answer.failWith(QStringLiteral("http3_protocol_error"));
            return false;
        }
        std::vector<nghttp3_nv> nva;
        // The entries only point at the strings, which must live until the submit call. They do:
        // they are statics or belong to m_req. With no flags set, nghttp3 makes its own copies
        // there.
        auto add = [&nva](const std::string &name, const std::string &value) {
            nva.push_back({reinterpret_cast<uint8_t *>(const_cast<char *>(name.data())),
                           reinterpret_cast<uint8_t *>(const_cast<char *>(value.data())), name.size(), value.size(),
                           NGHTTP3_NV_FLAG_NONE});
        };
        static const std::string method = ":method", scheme = ":scheme", https = "https", authority = ":authority",
                                 path = ":path";
        // HTTP/3 requires the fields with a colon to come before all others.
        add(method, m_req.method);
        add(scheme, https);
        add(authority, m_req.authority);
        add(path, m_req.path);
        for (const auto &[name, value] : m_req.headers)
            add(name, value);
        // Without a reader nghttp3 ends the stream right after the headers, which is the correct
        // form for a request with no body.
        nghttp3_data_reader reader{&H3Attempt::readBody};
        const int rv = nghttp3_conn_submit_request(m_h3, m_stream, nva.data(), nva.size(),
                                                   m_req.body.isEmpty() ? nullptr : &reader, nullptr);
        if (rv != 0) {
            m_answer.failWith(QStringLiteral("http3_protocol_error"));
            return false;
        }
        return true;
    }

    // Hands over the whole body in one piece, marked as the last one. nghttp3 takes the pointer
    // without copying, which works because m_req outlives the attempt.
    static nghttp3_ssize readBody(nghttp3_conn *, int64_t, nghttp3_vec *vec, size_t veccnt, uint32_t *flags,
                                  void *user, void *)
    {
        auto *self = static_cast<H3Attempt *>(user);
        *flags |= NGHTTP3_DATA_FLAG_EOF;
        if (self->m_bodyHandedOver || veccnt == 0)
            return 0;
        self->m_bodyHandedOver = true;
        vec[0].base = reinterpret_cast<uint8_t *>(const_cast<char *>(self->m_req.body.constData()));
        vec[0].len = size_t(self->m_req.body.size());
        return 1;
    }

    static int onHeader(nghttp3_conn *, int64_t stream, int32_t, nghttp3_rcbuf *name, nghttp3_rcbuf *value, uint8_t,
                        void *user, void *)
    {
        auto *self = static_cast<H3Attempt *>(user);
        // Header fields are collected from the request's own stream and no other.
        if (stream != self->m_stream)
            return 0;
        const nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
        const nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
        const QByteArray key(reinterpret_cast<const char *>(n.base), qsizetype(n.len));
        const QByteArray text(reinterpret_cast<const char *>(v.base), qsizetype(v.len));
        // The status arrives as a pseudo-header and goes into its own field; other names beginning
        // with a colon are dropped and do not show up among the response headers.
        if (key == ":status")
            self->m_answer.status = text.toInt();
        else if (!key.startsWith(':'))
            self->m_answer.headers.append({key, text});
        return 0;
    }

    static int onStreamData(ngtcp2_conn *, uint32_t flags, int64_t stream, uint64_t, const uint8_t *data,
                            size_t len, void *user, void *)
    {
        auto *self = static_cast<H3Attempt *>(user);
        if (!self->m_h3)
            return 0;
        // Feeds received bytes to nghttp3, which calls onHeader and the body callbacks from inside
        // this call. Its count covers framing and headers but not body bytes, so together with the
        // credit given for the body each byte is returned to the window once.
        const nghttp3_ssize consumed =
            nghttp3_conn_read_stream(self->m_h3, stream, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) ? 1 : 0);
        if (consumed < 0)
            return self->h3Failure(int(consumed));
        ngtcp2_conn_extend_max_stream_offset(self->m_conn, stream, uint64_t(consumed));
        ngtcp2_conn_extend_max_offset(self->m_conn, uint64_t(consumed));
        return 0;
    }

    // ngtcp2 accepts nothing more specific from a callback than a general failure, so the nghttp3
    // error is kept here for failLocal. The first one counts, and none is kept when the body limit
    // caused the failure, since that has its own error word.
    int h3Failure(int liberr)
    {
        if (!m_bodyLimit && m_h3Error == 0)
            m_h3Error = liberr;
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }

    void peerStreamError(uint64_t code)
    {
        // The first failure stays, as later ones are often only its consequences.
        if (!m_answer.error.isEmpty())
            return;
        m_answer.failWith(QStringLiteral("quic_application_error"));
        m_answer.quicCode = code;
        m_answer.quicRemote = true;
        m_answer.quicFrame = kFrameResetStream;
    }

    // Takes errno as an argument so that it is read at the failing call, before anything else can
    // change it.
    void networkFailure(int err)
    {
        m_answer.failWith(QStringLiteral("quic_network_error"));
        m_answer.quicReason = QString::fromLocal8Bit(std::strerror(err));
    }

    // A failure the library reported on our side of the connection.
    void failLocal(int liberr)
    {
        // The order of the cases matters: several causes reach this point with the same general
        // library error, so the flags left by the callbacks are examined before liberr itself is
        // translated.
        ngtcp2_connection_close_error_default(&m_close);
        if (liberr == NGTCP2_ERR_DRAINING || liberr == NGTCP2_ERR_CLOSING) {
            failRemote();
            return;
        }
        // The connection has timed out, so no close packet is sent.
        if (liberr == NGTCP2_ERR_IDLE_CLOSE || liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            m_answer.failWith(m_handshakeDone ? QStringLiteral("response_timeout") : QStringLiteral("quic_timeout"));
            return;
        }
        if (m_certificateRejected) {
            m_answer.failWith(QStringLiteral("certificate_rejected"));
            // QUIC carries a TLS alert as 0x100 plus the alert number, so the reported quic_code
            // is 256 + 42 = 298.
            ngtcp2_connection_close_error_set_transport_error_tls_alert(&m_close, 42 /* bad_certificate */, nullptr, 0);
            m_answer.quicCode = m_close.error_code;
            m_answer.quicRemote = false;
            sendClose();
            return;
        }
        if (m_bodyLimit) {
            m_answer.failWith(QStringLiteral("body_limit"));
            // The close tells the server why we stopped. The answer gets no quic_code, because the
            // limit is the caller's own and not a protocol error.
            ngtcp2_connection_close_error_set_application_error(&m_close, NGHTTP3_H3_EXCESSIVE_LOAD, nullptr, 0);
            sendClose();
            return;
        }
        if (m_h3Error != 0) {
            m_answer.failWith(QStringLiteral("http3_protocol_error"));
            // Turns nghttp3's library error into the HTTP/3 code that belongs on the wire; the
            // same number is reported as quic_code.
            ngtcp2_connection_close_error_set_application_error(
                &m_close, nghttp3_err_infer_quic_app_error_code(m_h3Error), nullptr, 0);
            m_answer.quicCode = m_close.error_code;
            m_answer.quicRemote = false;
            m_answer.quicReason = QStringLiteral("unclassified");
            sendClose();
            return;
        }
        if (!m_answer.error.isEmpty() && m_answer.quicRemote.value_or(false))
            return; // the peer's reset of our stream already says what happened
        m_answer.failWith(QStringLiteral("quic_transport_error"));
        if (liberr == NGTCP2_ERR_CRYPTO)
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &m_close, ngtcp2_conn_get_tls_alert(m_conn), nullptr, 0);
        else
            ngtcp2_connection_close_error_set_transport_error_liberr(&m_close, liberr, nullptr, 0);
        m_answer.quicCode = m_close.error_code;
        m_answer.quicRemote = false;
        m_answer.quicReason = localReasonWord(liberr);
        sendClose();
    }

    // The peer closed the connection: its CONNECTION_CLOSE says why.
    void failRemote()
    {
        // After the peer's close nothing more may be sent, and this flag keeps sendClose quiet.
        m_draining = true;
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_default(&close);
        ngtcp2_conn_get_connection_close_error(m_conn, &close);
        const bool application = close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        // With the whole response in hand, a transport close or an HTTP/3 close without error is
        // an ordinary end, and `error` stays as it was. An application close with a real error
        // code is still recorded.
        if (m_responseComplete && (!application || close.error_code == NGHTTP3_H3_NO_ERROR))
            return;
        // A close that claims no error is a failure all the same when the response had not
        // finished.
        if (application && close.error_code == NGHTTP3_H3_NO_ERROR && m_answer.error.isEmpty()) {
            m_answer.failWith(QStringLiteral("quic_application_error"));
        } else if (close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE) {
            m_answer.failWith(m_handshakeDone ? QStringLiteral("response_timeout") : QStringLiteral("quic_timeout"));
            return;
        } else {
            m_answer.failWith(application ? QStringLiteral("quic_application_error")
                                          : QStringLiteral("quic_transport_error"));
        }
        m_answer.quicCode = close.error_code;
        m_answer.quicRemote = true;
        m_answer.quicFrame = close.frame_type;
        // The reason text comes from the peer and is optional; "not_provided" marks a close that
        // had none.
        m_answer.quicReason = close.reason && close.reasonlen > 0
            ? QString::fromUtf8(reinterpret_cast<const char *>(close.reason), qsizetype(close.reasonlen))
            : QStringLiteral("not_provided");
    }

    // Reads datagrams until the socket is empty, so one wake-up handles a whole burst. False means
    // the attempt is over and the failure has been recorded.
    bool readPackets()
    {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return true;
                networkFailure(errno);
                return false;
            }
            ngtcp2_pkt_info info{};
            // Nearly all callbacks set up above run inside this call, which is why the flags are
            // looked at after it and not before.
            const int rv = ngtcp2_conn_read_pkt(m_conn, ngtcp2_conn_get_path(m_conn), &info, buffer, size_t(n),
                                                steadyNow());
            if (rv != 0) {
                failLocal(rv);
                if (m_draining && m_responseComplete && m_answer.error.isEmpty())
                    return true;
                return false;
            }
            // Stops reading early, so the loop in run can finish without working through whatever
            // else is queued.
            if (m_responseComplete)
                return true;
        }
    }

    // Sends everything that may go out now: handshake data, acknowledgements and stream data. Each
    // round asks nghttp3 for data and lets ngtcp2 pack it, until ngtcp2 has nothing to send or
    // congestion control holds it back.
    bool writePackets()
    {
        uint8_t buffer[NGTCP2_MAX_UDP_PAYLOAD_SIZE * 2];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        for (;;) {
            // A stream of -1 with no data lets ngtcp2 write its own frames, or finish a packet
            // begun in an earlier round.
            int64_t stream = -1;
            int fin = 0;
            nghttp3_vec vec[16];
            nghttp3_ssize count = 0;
            // When the connection's send window is used up, nghttp3 is not asked for data that
            // could not be sent. Control frames still go out.
            if (m_h3 && ngtcp2_conn_get_max_data_left(m_conn) > 0) {
                count = nghttp3_conn_writev_stream(m_h3, &stream, &fin, vec, 16);
                if (count < 0) {
                    h3Failure(int(count));
                    failLocal(NGTCP2_ERR_CALLBACK_FAILURE);
                    return false;
                }
            }
            ngtcp2_ssize accepted = -1;
            // Asks ngtcp2 to keep a packet open while there is room, so small pieces such as the
            // control stream's and the request headers can share one datagram.
            uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            if (fin)
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            ngtcp2_pkt_info info{};
            const ngtcp2_ssize written =
                ngtcp2_conn_writev_stream(m_conn, &ps.path, &info, buffer, sizeof buffer, &accepted, flags, stream,
                                          reinterpret_cast<const ngtcp2_vec *>(vec), size_t(count), steadyNow());
            if (written < 0) {
                switch (written) {
                case NGTCP2_ERR_STREAM_DATA_BLOCKED:
                    // Takes the stream out of nghttp3's choice until the server grants more room.
                    // Otherwise the next round would offer the same data and this loop would never
                    // end.
                    nghttp3_conn_block_stream(m_h3, stream);
                    continue;
                case NGTCP2_ERR_STREAM_SHUT_WR:
                    // Our sending side of this stream is shut, so nghttp3 is told to offer no more
                    // data for it.
                    nghttp3_conn_shutdown_stream_write(m_h3, stream);
                    continue;
                // Not a failure: the data was taken into a packet that still has room. It must be
                // counted at once, or nghttp3 would offer the same bytes again in the next round.
                case NGTCP2_ERR_WRITE_MORE:
                    noteAccepted(stream, accepted);
                    if (m_h3 && nghttp3_conn_add_write_offset(m_h3, stream, size_t(accepted)) != 0) {
                        failLocal(NGTCP2_ERR_CALLBACK_FAILURE);
                        return false;
                    }
                    continue;
                default:
                    failLocal(int(written));
                    return false;
                }
            }
            // Minus one means that no stream data went into this packet. Zero does count: it is an
            // end of stream without bytes, which nghttp3 must hear about as well.
            if (accepted >= 0) {
                noteAccepted(stream, accepted);
                if (m_h3 && nghttp3_conn_add_write_offset(m_h3, stream, size_t(accepted)) != 0) {
                    failLocal(NGTCP2_ERR_CALLBACK_FAILURE);
                    return false;
                }
            }
            if (written == 0) {
                // Tells ngtcp2 when this burst was sent, from which it works out its pacing.
                ngtcp2_conn_update_pkt_tx_time(m_conn, steadyNow());
                return true;
            }
            // A full socket buffer only loses this datagram. QUIC treats it like any lost packet
            // and sends its contents again, so it is not an error.
            if (::send(m_fd, buffer, size_t(written), 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                networkFailure(errno);
                return false;
            }
        }
    }

    void noteAccepted(int64_t stream, ngtcp2_ssize accepted)
    {
        // From here on the server may act on the request.
        if (stream == m_stream && m_stream >= 0 && accepted >= 0)
            m_answer.requestStarted = true;
    }

    void sendClose()
    {
        // Sends at most one close for each attempt, and none once either side is already closing.
        // The attempt does not wait for a reply or repeat a lost close; the server's idle timeout
        // covers that case.
        if (!m_conn || m_draining || m_closed || ngtcp2_conn_is_in_closing_period(m_conn)
            || ngtcp2_conn_is_in_draining_period(m_conn))
            return;
        m_closed = true;
        // m_close still has its initial value when nothing went wrong on our side, so the
        // connection is ended with HTTP/3's own "no error" code.
        if (m_close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && m_close.error_code == 0)
            ngtcp2_connection_close_error_set_application_error(&m_close, NGHTTP3_H3_NO_ERROR, nullptr, 0);
        uint8_t buffer[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info info{};
        const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(m_conn, &ps.path, &info, buffer, sizeof buffer,
                                                                  &m_close, steadyNow());
        if (n > 0)
            [[maybe_unused]] auto sent = ::send(m_fd, buffer, size_t(n), 0);
    }

    // These four are references, so the request, target, control and answer must outlive the
    // attempt. In runRequest they do.
    const H3Request &m_req;
    const H3Target &m_target;
    H3Control &m_control;
    H3Answer &m_answer;
    int m_fd = -1;
    sockaddr_storage m_local{};
    socklen_t m_localLen = 0;
    gnutls_certificate_credentials_t m_cred = nullptr;
    gnutls_session_t m_session = nullptr;
    // GnuTLS holds the address of this member, not a copy.
    ngtcp2_crypto_conn_ref m_connRef{};
    ngtcp2_conn *m_conn = nullptr;
    nghttp3_conn *m_h3 = nullptr;
    // Minus one until startHttp3 opens the request stream; real stream IDs are never negative.
    int64_t m_stream = -1;
    // What sendClose tells the server. failLocal fills it in first when the fault is on our side.
    ngtcp2_connection_close_error m_close{NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT, 0, 0, nullptr, 0};
    ngtcp2_tstamp m_start = 0;
    ngtcp2_tstamp m_handshakeAt = 0;
    ngtcp2_tstamp m_completeAt = 0;
    bool m_handshakeDone = false;
    bool m_responseComplete = false;
    bool m_certificateRejected = false;
    // Set by the body callback, which can only return a general failure, and read by failLocal.
    bool m_bodyLimit = false;
    bool m_bodyHandedOver = false;
    bool m_draining = false;
    bool m_closed = false;
    // The first nghttp3 error, or 0; its error codes are negative, so 0 is free to mean none.
    int m_h3Error = 0;
};

// The whole request: the addresses one after another, each with its share
// of the connect budget, until one answers or a failure says the others
// would fail alike (certificate, cancellation, anything after a handshake).
H3Answer runRequest(const H3Request &request, H3Control &control)
{
    H3Answer answer;
    // Connecting may not take longer than the whole request: connect_ms 20000 with timeout_ms
    // 15000 gives a budget of 15000. It also keeps each handshake deadline from passing the
    // overall one.
    const int budgetMs = std::min(request.connectMs, request.timeoutMs);
    answer.connectBudgetMs = budgetMs;
    const ngtcp2_tstamp start = steadyNow();
    const ngtcp2_tstamp connectDeadline = start + ngtcp2_tstamp(budgetMs) * NGTCP2_MILLISECONDS;
    const ngtcp2_tstamp overallDeadline = start + ngtcp2_tstamp(request.timeoutMs) * NGTCP2_MILLISECONDS;
    const size_t count = request.targets.size();
    for (size_t i = 0; i < count; ++i) {
        if (control.cancelled.load()) {
            answer.failWith(QStringLiteral("cancelled"));
            return answer;
        }
        const ngtcp2_tstamp now = steadyNow();
        // The budget is spent. The answer keeps the last address's failure, which says more than a
        // plain timeout would.
        if (now >= connectDeadline)
            break;
        const ngtcp2_tstamp remaining = connectDeadline - now;
        const ngtcp2_tstamp minSlice = ngtcp2_tstamp(kMinAddressSlice.count()) * NGTCP2_MILLISECONDS;
        // An even share of what is left, but at least 400 ms and never more than remains. With
        // 2400 ms and 3 addresses the first gets 800 ms. With 8 the even share would be 300 ms, so
        // it gets 400, and if each uses its time up only 6 are tried. Time an address leaves
        // unused goes to those after it.
        const ngtcp2_tstamp slice = std::min(remaining, std::max(remaining / (count - i), minSlice));
        H3Attempt attempt(request, request.targets[i], control, answer);
        // Clears the previous address's failure, so that success on this one is not reported with
        // an old error.
        answer.failWith({});
        const H3Attempt::Outcome outcome = attempt.run(now + slice, overallDeadline);
        if (outcome != H3Attempt::Outcome::nextAddress)
            return answer;
    }
    // Reached without an error only when no address was tried at all, because the budget had
    // passed before the first.
    if (answer.error.isEmpty())
        answer.failWith(QStringLiteral("quic_timeout"));
    return answer;
}

// Never returns, so code after a failed check can rely on what was checked.
[[noreturn]] void refuse(const QString &why)
{
    throw ChannelError(QStringLiteral("invalid_request"), why);
}

// Throws ChannelError for the first thing it cannot accept, mostly naming the field concerned.
// http3Send calls it before a thread or map entry exists, so a refusal leaves nothing to undo.
H3Request parseRequest(const QByteArray &payload)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        refuse(QStringLiteral("the request is not a JSON object"));
    const QJsonObject o = doc.object();
    H3Request r;
    const QUrl url(o.value(u"url").toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        refuse(QStringLiteral("url"));
    const QString host = url.host();
    QHostAddress hostAddress;
    // True for an address literal. For a name, hostAddress has no protocol, so the bracket test
    // below does not apply to it.
    r.hostIsIp = hostAddress.setAddress(host);
    r.host = host.toStdString();
    const int port = url.port(443);
    const QString hostPart = hostAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + host + QLatin1Char(']')
        : host;
    // For example "[::1]:8443" for port 8443 and "[::1]" for 443, whether or not the URL spelled
    // the default port out.
    r.authority = (port == 443 ? hostPart : hostPart + QLatin1Char(':') + QString::number(port)).toStdString();
    // Kept percent-encoded, as it goes on the wire. An empty path must be sent as "/", and a
    // fragment is not sent.
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    r.path = path.toStdString();
    r.method = o.value(u"method").toString().toStdString();
    if (r.method.empty())
        refuse(QStringLiteral("method"));
    const QJsonValue body = o.value(u"body");
    if (!body.isUndefined() && !body.isString())
        refuse(QStringLiteral("body"));
    // A missing body decodes to an empty one. Characters outside base64 make the whole request
    // fail, where a lenient decoder would skip them and send a changed body.
    auto decoded = QByteArray::fromBase64Encoding(body.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        refuse(QStringLiteral("body"));
    r.body = *decoded;
    const QJsonValue headers = o.value(u"headers");
    if (!headers.isUndefined() && !headers.isObject())
        refuse(QStringLiteral("headers"));
    bool hasLength = false;
    const QJsonObject headerObject = headers.toObject();
    for (auto it = headerObject.begin(); it != headerObject.end(); ++it) {
        if (!it.value().isString())
            refuse(QStringLiteral("headers"));
        // HTTP/3 requires field names in lower case, and lowering them first lets the comparisons
        // below work however the caller wrote them.
        const QByteArray name = it.key().toLower().toLatin1();
        // Connection-specific fields have no place in HTTP/3.
        static const QList<QByteArray> dropped = {"connection", "host", "keep-alive", "proxy-connection",
                                                  "transfer-encoding", "upgrade", "te"};
        // Names starting with a colon are skipped because startHttp3 sets those fields itself, and
        // "host" because ":authority" takes its place.
        if (name.isEmpty() || name.startsWith(':') || dropped.contains(name))
            continue;
        hasLength = hasLength || name == "content-length";
        r.headers.emplace_back(name.toStdString(), it.value().toString().toStdString());
    }
    // A length given by the caller is passed on as it stands; otherwise the decoded size is used,
    // not that of the base64 text.
    if (!r.body.isEmpty() && !hasLength)
        r.headers.emplace_back("content-length", std::to_string(r.body.size()));
    // A missing key gives the default. Zero, negative numbers, fractions and values that are not
    // numbers all end up as n <= 0 and are refused under the key's name.
    auto positive = [&o](QStringView key, qint64 fallback) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            return fallback;
        const qint64 n = v.toInteger(-1);
        if (n <= 0)
            refuse(key.toString());
        return n;
    };
    // Capped at ten minutes while still 64 bits wide, so a huge value cannot overflow the int.
    r.connectMs = int(std::min<qint64>(positive(u"connect_ms", kDefaultConnectMs), 600000));
    r.timeoutMs = int(std::min<qint64>(positive(u"timeout_ms", kDefaultTimeoutMs), 600000));
    r.maxBytes = positive(u"max_bytes", kDefaultMaxBytes);
    const Http3ClientSettings &settings = http3ClientSettings();
    // A value that is missing or not an array gives an empty list, which the check after the loop
    // refuses.
    const QJsonArray addresses = o.value(u"addresses").toArray();
    for (const QJsonValue &value : addresses) {
        // Entries after the eighth are not even checked for validity.
        if (int(r.targets.size()) == kMaxAddresses)
            break;
        QHostAddress address;
        if (!value.isString() || !address.setAddress(value.toString()))
            refuse(QStringLiteral("addresses"));
        H3Target target;
        target.shown = address.toString();
        QHostAddress to = address;
        quint16 toPort = quint16(port);
        // Changes only where the datagrams go; the certificate is still checked against the URL's
        // host.
        if (settings.dial)
            std::tie(to, toPort) = settings.dial(address, quint16(port));
        if (to.protocol() == QAbstractSocket::IPv4Protocol) {
            auto *in = reinterpret_cast<sockaddr_in *>(&target.addr);
            // The socket address takes port and IPv4 address in network byte order, whereas Qt
            // hands both over in host order. Qt's IPv6 bytes below are in network order already
            // and are copied as they are.
            in->sin_family = AF_INET;
            in->sin_port = htons(toPort);
            in->sin_addr.s_addr = htonl(to.toIPv4Address());
            target.addrLen = sizeof(sockaddr_in);
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&target.addr);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(toPort);
            const Q_IPV6ADDR bytes = to.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, 16);
            target.addrLen = sizeof(sockaddr_in6);
        }
        r.targets.push_back(target);
    }
    if (r.targets.empty())
        refuse(QStringLiteral("addresses"));
    // Copied on the event loop, so the worker does not read the shared settings.
    r.extraCa = settings.extraCaPem;
    return r;
}

// Held by the map and by the waiting http3Send at once, so it outlasts its removal from the map
// until the thread has been joined.
struct RunningRequest {
    std::shared_ptr<H3Control> control;
    std::thread worker;
};

// Requests in flight, touched on the event loop only. At exit every worker
// is told to stop and waited for, so none outlives the libraries it uses.
class RunningRequests {
public:
    ~RunningRequests()
    {
        // All are told to stop before the first is waited for, so they wind down side by side and
        // not one after another.
        for (auto &running : m_running)
            running->control->cancel();
        for (auto &running : m_running)
            if (running->worker.joinable())
                running->worker.join();
    }
    QHash<QString, std::shared_ptr<RunningRequest>> &map() { return m_running; }

private:
    QHash<QString, std::shared_ptr<RunningRequest>> m_running;
};

// Built on first use and destroyed at program exit, which is when the destructor above does its
// work.
RunningRequests &runningRequests()
{
    static RunningRequests running;
    return running;
}

} // namespace

// One set for the whole process. parseRequest reads it for each request, so a change applies to
// later requests and not to those already running.
Http3ClientSettings &http3ClientSettings()
{
    static Http3ClientSettings settings;
    return settings;
}

QString http3Implementation()
{
    // The name the diagnostics know for a client that ends every request by
    // its own connect and answer deadlines, whatever the library versions.
    return QStringLiteral("quic_deadline_v2");
}

// Parameters are taken by value because the coroutine suspends and the caller's objects may be
// gone when it resumes. Refusals are thrown as ChannelError, whereas network failures come back as
// a normal answer with an "error" field.
QCoro::Task<QByteArray> http3Send(QString id, QByteArray payload)
{
    auto &running = runningRequests().map();
    // An ID still in flight is refused as busy too; taking it would overwrite the entry that
    // http3Cancel and the exit handling need.
    if (running.size() >= kMaxHttp3Requests || running.contains(id))
        throw ChannelError(QStringLiteral("native_busy"), QStringLiteral("too many HTTP/3 requests at once"));
    auto request = std::make_shared<const H3Request>(parseRequest(payload));
    auto entry = std::make_shared<RunningRequest>();
    entry->control = std::make_shared<H3Control>();
    if (entry->control->wakeFd < 0)
        throw ChannelError(QStringLiteral("native_busy"), QStringLiteral("no event descriptor"));
    QPromise<QByteArray> promise;
    // Taken before the promise moves into the thread, after which this side could no longer ask
    // for it.
    QFuture<QByteArray> answered = promise.future();
    // The worker holds its own references to the request and the control, so both stay alive while
    // it runs, whatever happens to the map entry. It is mutable because filling a promise changes
    // it.
    entry->worker = std::thread([request, control = entry->control, promise = std::move(promise)]() mutable {
        promise.start();
        const H3Answer answer = runRequest(*request, *control);
        promise.addResult(answer.toJson());
        promise.finish();
    });
    // Nothing suspends between starting the thread and this line, so no cancel on the event loop
    // can come in between and miss the request.
    running.insert(id, entry);
    const QByteArray answer = co_await answered;
    // The worker has handed over its answer and is leaving.
    if (running.value(id) == entry)
        running.remove(id);
    // Waits only for the last moments of a thread that has already delivered its result. A
    // std::thread destroyed while still joinable would end the program.
    if (entry->worker.joinable())
        entry->worker.join();
    co_return answer;
}

QCoro::Task<QVariant> answerHttp3Method(QString method, QVariant arguments)
{
    // The argument is the ID itself here, whereas a send takes a map with "id" and "payload".
    // Every other method name is treated as a send.
    if (method == u"http3Cancel") {
        http3Cancel(arguments.toString());
        co_return QVariant();
    }
    const QVariantMap map = arguments.toMap();
    const QString id = map.value(QStringLiteral("id")).toString();
    // An empty ID is refused because it is also what a missing or unusable "id" turns into.
    if (id.isEmpty())
        throw ChannelError(QStringLiteral("invalid_request"), QStringLiteral("id"));
    auto sending = http3Send(id, map.value(QStringLiteral("payload")).toByteArray());
    co_return QVariant(co_await std::move(sending));
}

// An unknown or already finished ID does nothing. Otherwise this returns at once: the worker
// notices the flag, and the waiting http3Send then answers, as a rule with the error "cancelled",
// and removes the entry.
void http3Cancel(const QString &id)
{
    const auto entry = runningRequests().map().value(id);
    if (entry)
        entry->control->cancel();
}

} // namespace qv

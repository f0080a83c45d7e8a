// The report a failed managed-profile sync leaves in the log: one
// report-safe code and the ids support needs, never a message text.

#include "cloud/account_session.h"
#include "cloud/cloud_errors.h"
#include "cloud/managed_failure_report.h"
#include "cloud/managed_profile_cache.h"
#include "cloud/managed_profile_types.h"

#include "test_main.h"

#include <QTest>

#include <cerrno>

using namespace qv;

// QTest keeps each table value in a QVariant, so std::exception_ptr must be a declared metatype
// before addColumn and QFETCH can name it.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestManagedFailureReport : public QObject {
    Q_OBJECT
private slots:
    // Feeds codes(): each row pairs a failure with the one code it must be reduced to. The prefix
    // tells which layer failed, and the rest is the layer's own code, or a general one if that is
    // not on the list.
    void codes_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("code");
        QTest::newRow("api time-out") << std::make_exception_ptr(QuorvelApiException(QuorvelApiFailure::timeout, true))
                                      << "api_timeout";
        // A code sent by the server wins over the failure kind: rateLimited with
        // "login_rate_limited" gives "api_login_rate_limited". The time-out row above carries no
        // such code, so there the kind names it.
        QTest::newRow("api code") << std::make_exception_ptr(
            QuorvelApiException(QuorvelApiFailure::rateLimited, true, 429, QString("login_rate_limited")))
                                  << "api_login_rate_limited";
        // A cache code that the list does not know must not reach the log, so "disk_on_fire"
        // becomes the general cache_failed.
        QTest::newRow("cache code outside the list")
            << std::make_exception_ptr(ManagedProfileCacheException("disk_on_fire", "x")) << "cache_failed";
        QTest::newRow("refused envelope") << std::make_exception_ptr(ProfileUpdateRejectedException("expired"))
                                          << "profile_expired";
        QTest::newRow("format") << std::make_exception_ptr(formatError("bad")) << "invalid_format";
        // Only a format error is one: other decoding faults are unexpected.
        QTest::newRow("type") << std::make_exception_ptr(typeError("String", Json(1))) << "unexpected_error";
        QTest::newRow("argument (a key that is no key)")
            << std::make_exception_ptr(argumentError("Ed25519 trusted keys require a key ID and 32-byte public key"))
            << "unexpected_error";
        QTest::newRow("range") << std::make_exception_ptr(rangeError("out of range")) << "unexpected_error";
        // The session's failures keep their code, whichever layer raised them.
        QTest::newRow("session changed") << std::make_exception_ptr(SessionUnavailableException("session_changed"))
                                         << "session_session_changed";
        // SessionUnavailableError is another type than the SessionUnavailableException of the row
        // before, yet both must end up under the same session_ prefix.
        QTest::newRow("managed stop failed") << std::make_exception_ptr(SessionUnavailableError("managed_profile_stop_failed"))
                                             << "session_managed_profile_stop_failed";
        QTest::newRow("session code outside the list")
            << std::make_exception_ptr(SessionUnavailableException("no_account_profile")) << "session_unavailable";
        // File-system failures report the system's own error number.
        const auto failedWrite = [](const QString &path) {
            // The write is really attempted, so the row holds the exception the cache itself
            // raises with the system's errno in it, not one built by hand.
            try {
                ManagedProfileCache::atomicWriteBytes(path, "x", ".tmp");
            } catch (...) {
                return std::current_exception();
            }
            // Reached only if the write succeeded; the row then carries a null pointer instead of
            // a failure.
            return std::exception_ptr();
        };
        QTest::newRow("write into a missing directory")
            << failedWrite(QStringLiteral("/nonexistent-quorvel-dir/state.json")) << QStringLiteral("filesystem_%1").arg(ENOENT);
        // /dev/null exists but is a device, so a path below it fails with ENOTDIR, where a missing
        // parent gives ENOENT.
        QTest::newRow("write below a file")
            << failedWrite(QStringLiteral("/dev/null/state.json")) << QStringLiteral("filesystem_%1").arg(ENOTDIR);
        // The exception's text must not show up in the code, whatever it says.
        QTest::newRow("anything else") << std::make_exception_ptr(std::runtime_error("secret text")) << "unexpected_error";
    }
    void codes()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, code);
        QCOMPARE(classifySyncFailure(error).code, code);
    }

    void text()
    {
        // Only a code: one line. A request id that is not a UUID is left out.
        SyncFailureReport r = classifySyncFailure(
            std::make_exception_ptr(QuorvelApiException(QuorvelApiFailure::server, true, 503, {}, QString("req-1"))),
            QString("not-a-uuid"));
        QCOMPARE(r.text(), QString("Quorvel sync: api_server\nHTTP: 503"));
        SyncFailureReport codeOnly;
        codeOnly.code = "application_projectionFailed";
        QCOMPARE(codeOnly.text(), QString("Quorvel sync: application_projectionFailed"));

        // Only supplied and compiled are set; the report must still print parsed_nodes as 3,
        // beside the 2 compiled.
        ManagedNodeStats stats;
        stats.supplied = 3;
        stats.compiled = 2;
        r = classifySyncFailure(std::make_exception_ptr(MihomoCompilationException("no_compatible_nodes", "none left", stats)),
                                QString("0b8e9a52-61a4-4c3f-8d0e-9f1b2c3d4e5f"));
        const QStringList lines = r.text().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("Quorvel sync: compile_no_compatible_nodes"));
        // Only the start of the node line is fixed here; the counters after compiled_nodes may
        // grow without breaking the test.
        QVERIFY2(lines[1].startsWith("Nodes: {supplied_nodes: 3, parsed_nodes: 3, compiled_nodes: 2, "), qPrintable(lines[1]));
        QVERIFY(lines[1].contains("rejection_categories: {"));
        QCOMPARE(lines[2], QString("sync_request_id: 0b8e9a52-61a4-4c3f-8d0e-9f1b2c3d4e5f"));
    }
};

QV_TEST_MAIN(TestManagedFailureReport)
#include "tst_managed_failure_report.moc"

// The encrypted managed-profile cache on real files: records that must not
// open, candidates that never reach the disk in plain text, commits, and the
// reset after the key is lost, which keeps the version floor.

#include "cloud/credential_channel.h"
#include "cloud/managed_failure_report.h"
#include "cloud/managed_profile_service.h"
#include "cloud/managed_runtime_store.h"
#include "model/runtime.h"
#include "model/util_error.h"
#include "platform/channels.h"
#include "platform/credential_methods.h"

#include "coro_test.h"
#include "managed_profile_support.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

using namespace qv;
using namespace qv::test;

namespace {

// Commits need no core; activation is exercised against the real core in
// tst_managed_activation.
class UnusedCore final : public ManagedCoreControl {
public:
    // The three stubs are coroutines only because the interface returns tasks. The fixed text
    // "unexpected" makes a stray call easy to recognise in a failing test.
    QCoro::Task<QString> validateConfig(QString) override { co_return QStringLiteral("unexpected"); }
    QCoro::Task<QString> setupConfig(SetupParams) override { co_return QStringLiteral("unexpected"); }
    QCoro::Task<ProxiesData> getProxies() override { co_return ProxiesData{}; }
};

// A file that cannot be opened reads as empty bytes, so a check that something is not contained
// also passes for a missing file. Assert that the file exists first, as the staging test does with
// its directory listing.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// E comes first so that a caller names only the exception type, while T is deduced from the task.
// Returns the code of a thrown E, or "none" when the task succeeds; an exception of another type
// passes through and fails the test.
template <class E, class T>
QString codeOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return e.code();
    }
    return QStringLiteral("none");
}

// A cache for one account in a temporary home, with the store that commits to it. Members are
// built in the order they are declared, so home and secrets must stay above cache, and cache and
// core above store, since each is handed to a later one.
struct CacheFixture {
    CacheFixture()
        : secrets(std::make_shared<MemorySecretStore>()),
          cache(ManagedProfileCache::directoryFor(home.path(), QStringLiteral("user-1")), QStringLiteral("user-1"), secrets),
          store(cache, core, home.filePath(QStringLiteral("config.yaml")))
    {
    }
    // Leaves the candidate encrypted in the staging directory; it becomes the active version only
    // through commit().
    StagedProfileCandidate stage(qint64 version, int nodes = 2)
    {
        return runTask(stageProfileCandidate(cache, candidateContent(version, nodes)));
    }
    // The validation time is derived from the version, so a test can tell which commit wrote the
    // state: version 5 gives 1800000005 seconds since the epoch.
    void commit(qint64 version)
    {
        const StagedProfileCandidate c = stage(version);
        runTask(store.commitCandidate(c, false, QDateTime::fromSecsSinceEpoch(1800000000 + version, Qt::UTC)));
    }
    QTemporaryDir home;
    std::shared_ptr<MemorySecretStore> secrets;
    UnusedCore core;
    ManagedProfileCache cache;
    ManagedRuntimeConfigStore store;
};

// The plug-in's credential methods over a store the test can make refuse,
// as the desktop plug-in answers them; its scope changes with every fresh
// login, as a plug-in's may.
struct CredentialPlugin {
    // Puts a switch in front of a memory store. The entries in kept stay untouched while refuse is
    // set, so a test can compare them before and after a refusal.
    class Store final : public SecretStore {
    public:
        bool refuse = false;
        MemorySecretStore kept;
        // As a locked keyring: an entry it does not hold reads as missing.
        QCoro::Task<std::optional<QString>> read(QString key) override
        {
            // Only a held key is refused. A key that is not there falls through to kept and reads
            // as missing even while refuse is set, and refusedKeyStoreGoesOnInMemory depends on
            // that difference.
            if (kept.values().contains(key))
                refuseIfAsked();
            return kept.read(std::move(key));
        }
        QCoro::Task<> write(QString key, QString value) override
        {
            // The check comes before kept is touched, so a refused write changes nothing. As this
            // method is no coroutine itself, the exception leaves at the call and not when the
            // task is awaited.
            refuseIfAsked();
            return kept.write(std::move(key), std::move(value));
        }
        QCoro::Task<> remove(QString key) override
        {
            refuseIfAsked();
            return kept.remove(std::move(key));
        }
        // Claims to be persistent although the entries live in memory, as the test plays a real
        // keyring that outlasts a run.
        [[nodiscard]] bool isPersistent() const override { return true; }

    private:
        void refuseIfAsked() const
        {
            if (refuse)
                throw AppError(QStringLiteral("keychain_denied"), QStringLiteral("The keychain refused"));
        }
    };

    // The member initialisers have already run here, so store exists when it is registered. The
    // handler captures this, which is why the destructor must take it out again before the object
    // goes.
    CredentialPlugin()
    {
        CredentialAccess::instance().replaceSharedChannel(); // no scope asked of an earlier plug-in
        setCredentialSecretStore(store);
        ChannelRegistry::instance().setMethodHandler(
            QString::fromLatin1(kAppleChannel), [this](QString method, QVariant args) -> QCoro::Task<QVariant> {
                // The scope follows the count of fresh logins: "scope-0" at first, "scope-1" after
                // one. credentialResetBuildsNewServices finds these names again in the cache
                // directories.
                if (method == u"credentialScope")
                    co_return QVariant(QStringLiteral("scope-%1").arg(renewals));
                // Only counts; the call then goes on to handleCredentialMethod below like the
                // other methods, so the fresh login is still answered as usual.
                if (method == u"credentialFreshLogin")
                    ++renewals;
                auto answering = handleCredentialMethod(method, args);
                co_return co_await std::move(answering);
            });
    }
    // The order matters: the store must answer again and the handler must still be installed while
    // the fresh login runs through them. Only then are the handler, which points to this object,
    // and the store taken away.
    ~CredentialPlugin()
    {
        store->refuse = false;
        runTask(credentialFreshLogin()); // the flag off, a new shared channel for the next test
        ChannelRegistry::instance().setMethodHandler(QString::fromLatin1(kAppleChannel), {});
        setCredentialSecretStore({});
    }
    std::shared_ptr<Store> store = std::make_shared<Store>();
    int renewals = 0;
};

} // namespace

class TestManagedProfileCache : public QObject {
    Q_OBJECT
private slots:
    // The damage word is the key that recordsThatDoNotOpen() acts on, so a new word here needs a
    // branch there; otherwise the record stays intact and the code comes out as "none". Damage to
    // the record gives one common code, while a bad or a missing key has a code of its own.
    void recordsThatDoNotOpen_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("code");
        QTest::newRow("another version") << "version" << "artifact_decryption_failed";
        QTest::newRow("format 2") << "format" << "artifact_decryption_failed";
        QTest::newRow("empty mac") << "mac" << "artifact_decryption_failed";
        QTest::newRow("flipped byte") << "ciphertext" << "artifact_decryption_failed";
        QTest::newRow("key of 31 bytes") << "short key" << "cache_key_invalid";
        QTest::newRow("no key") << "no key" << "cache_key_missing";
    }
    // Writes a good record, proves that it opens, then spoils exactly one thing and expects the
    // matching code.
    void recordsThatDoNotOpen()
    {
        QFETCH(QString, damage);
        QFETCH(QString, code);
        auto secrets = std::make_shared<MemorySecretStore>();
        const Json artifact = {{"compiler_generation", 6}, {"source_yaml", "proxies: []"}};
        EncryptedArtifactCodec writer(secrets, QStringLiteral("k"));
        const QByteArray ad = artifactAssociatedData(3, 2, QStringLiteral("user-1"));
        // The first encryption also puts the key into secrets under "k", which is how the separate
        // readers below can open the record.
        QByteArray record = runTask(encryptArtifact(writer, artifact, ad));
        {
            // The control: the same record opens with the same associated data, so a later failure
            // comes from the damage alone.
            EncryptedArtifactCodec reader(secrets, QStringLiteral("k"));
            QCOMPARE(runTask(decryptArtifactRecord(reader, record, ad)), artifact);
        }
        Json j = parseJson(record);
        QByteArray readAd = ad;
        if (damage == u"version")
            readAd = artifactAssociatedData(4, 2, QStringLiteral("user-1"));
        else if (damage == u"format")
            j["format_version"] = 2;
        else if (damage == u"mac")
            j["mac"] = "";
        else if (damage == u"ciphertext") {
            // Flips the lowest bit of the first encrypted byte. Length and encoding stay valid, so
            // only the authentication of the record can notice it.
            QByteArray c = QByteArray::fromBase64(QByteArray::fromStdString(j["ciphertext"].get<std::string>()));
            c[0] = char(c[0] ^ 1);
            j["ciphertext"] = c.toBase64().toStdString();
        } else if (damage == u"short key")
            runTask(secrets->write("k", QString::fromLatin1(QByteArray(31, 'k').toBase64())));
        else if (damage == u"no key")
            runTask(secrets->remove("k"));
        // A new codec, so that the key is taken from secrets as it is now; one that had already
        // used the key could go on with its copy in memory.
        EncryptedArtifactCodec reader(secrets, QStringLiteral("k"));
        // For "version" the record itself is untouched and only the associated data differs, 4
        // instead of 3: a record moved to another version must not open.
        QCOMPARE(codeOf<ManagedProfileCipherException>(decryptArtifactRecord(reader, dumpJson(j), readAd)), code);
    }

    void candidatesAreStagedEncryptedOnly()
    {
        CacheFixture f;
        const StagedProfileCandidate c = f.stage(3);
        QVERIFY(c.token.startsWith(u"v3-"));
        const QDir dir(f.cache.stagingDirectory() + u'/' + c.token);
        // The exact listing shows that no third file, such as a plain-text copy, lies beside the
        // encrypted one.
        QCOMPARE(dir.entryList(QDir::Files), QStringList({"artifact.enc", "metadata.json"}));
        const Json meta = parseJson(fileBytes(dir.filePath("metadata.json")));
        QCOMPARE(meta["storage_format"], Json("encrypted_v1"));
        QCOMPARE(meta["profile_label"], Json("Work"));
        QVERIFY(!fileBytes(dir.filePath("artifact.enc")).contains("127.0.0.1"));
        // Staging alone creates the key. A cache that was never reset uses the bare key name;
        // lostKeyResetsTheCacheAndKeepsTheFloor shows the longer one.
        QVERIFY(f.secrets->values().contains(QString::fromLatin1(kArtifactKeyName)));

        // Without secure storage there is no cipher, and no candidate at all.
        QTemporaryDir home;
        ManagedProfileCache plain(ManagedProfileCache::directoryFor(home.path(), "user-1"), "user-1", nullptr);
        QCOMPARE(codeOf<ManagedProfileCacheException>(stageProfileCandidate(plain, candidateContent(3))),
                 QString("artifact_cipher_unavailable"));
        // The refusal must come before anything is written, so not even an empty candidate
        // directory may be left.
        QVERIFY(QDir(plain.stagingDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void commitsBecomeTheActiveVersion()
    {
        CacheFixture f;
        f.commit(3);
        f.stage(9); // a leftover candidate goes with the next commit
        f.commit(5);
        const std::optional<ManagedProfileCacheState> state = f.cache.readCacheState();
        QVERIFY(state);
        // Version 5 is active because it was committed last; 9 was higher but only staged, and a
        // staged version does not count.
        QCOMPARE(state->activeProfileVersion, 5);
        QCOMPARE(state->activeProfileSchemaVersion, 2);
        // The accepted versions are a history: 3 stays listed after 5 has replaced it, and its
        // files stay on disk as well.
        QCOMPARE(state->acceptedProfileVersions, std::vector<qint64>({3, 5}));
        QCOMPARE(state->validatedAt, QDateTime::fromSecsSinceEpoch(1800000005, Qt::UTC));
        QVERIFY(!QDir(f.cache.stagingDirectory()).exists());
        QCOMPARE(f.cache.versionsOnDisk().size(), size_t(2));
        const std::optional<ProfileArtifactSet> active = runTask(f.cache.readManagedProfileCache());
        QVERIFY(active && active->encrypted);
        QCOMPARE(active->label, QString("Work"));
        QCOMPARE(active->managedSection, std::optional<Json>(compiledProfile(2)));
        // A commit raises the floor in the recovery metadata too, long before a reset needs it.
        QCOMPARE(f.cache.readRecoveryMetadata().floor, 5);

        // An older candidate is refused; a version with other content collides.
        QCOMPARE(codeOf<ManagedProfileCacheException>(stageProfileCandidate(f.cache, candidateContent(4))),
                 QString("rollback_candidate"));
        // Same version 5 but three nodes instead of two. Staging lets it pass, as 5 is not below
        // the floor; the difference from the stored content is found at the commit.
        const StagedProfileCandidate other = runTask(stageProfileCandidate(f.cache, candidateContent(5, 3)));
        QCOMPARE(codeOf<ManagedProfileCacheException>(f.store.commitCandidate(other, false, QDateTime::currentDateTimeUtc())),
                 QString("version_collision"));
        // A refused commit must leave the state as it was.
        QCOMPARE(f.cache.readCacheState()->activeProfileVersion, 5);
    }

    // Plays two runs on one directory: the first commits version 5, the second finds its key gone.
    // The unreadable content is wiped, but the version floor survives, so a lost key cannot be
    // used to bring back an older profile.
    void lostKeyResetsTheCacheAndKeepsTheFloor()
    {
        CacheFixture f;
        f.commit(5);
        const QString dir = f.cache.directory();
        runTask(f.secrets->remove(QString::fromLatin1(kArtifactKeyName)));
        // The key is lost between runs: the next run's cache (the running
        // one keeps its key in memory) finds it missing.
        ManagedProfileCache cache(dir, QStringLiteral("user-1"), f.secrets);
        // The store belongs to the second run's cache; f.store would still commit through the
        // first one and the key it holds in memory.
        ManagedRuntimeConfigStore store(cache, f.core, f.home.filePath(QStringLiteral("config.yaml")));
        bool reset = false;
        // A reset is no error: the read yields nothing and calls the callback, from which the
        // caller learns that a profile was dropped.
        QVERIFY(!runTask(cache.readManagedProfileCache([&] { reset = true; })));
        QVERIFY(reset);
        QVERIFY(QDir(dir).exists());
        QVERIFY(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // Nothing of the former generation is left beside the cache.
        const QDir parent = QFileInfo(dir).absoluteDir();
        // The recovery file lies beside the cache directory, not in it, which is how it outlives
        // the wipe.
        QCOMPARE(parent.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"profile-v6", "profile-v6.recovery.json"}));
        const RecoveryMetadata checkpoint = cache.readRecoveryMetadata();
        QCOMPARE(checkpoint.floor, 5);
        // The reset also records a new key id. It becomes part of the name under which the next
        // key is stored.
        QVERIFY(checkpoint.keyId && checkpoint.keyId->startsWith(u"v1-"));

        // The new generation refuses what the old one had overtaken, and
        // keeps its key under a name of its own.
        QCOMPARE(codeOf<ManagedProfileCacheException>(stageProfileCandidate(cache, candidateContent(4))),
                 QString("rollback_candidate"));
        // The floor itself is still allowed: 4 was refused, but 5 passes, so the account can fetch
        // its current profile again after the reset.
        const StagedProfileCandidate c = runTask(stageProfileCandidate(cache, candidateContent(5)));
        runTask(store.commitCandidate(c, false, QDateTime::fromSecsSinceEpoch(1800000005, Qt::UTC)));
        // The name is built from the bare key name, the subject hash and the key id, so a key of
        // the new generation cannot be taken for the old one under the bare name.
        QVERIFY(f.secrets->values().contains(QStringLiteral("%1.%2.%3").arg(kArtifactKeyName, cache.subjectHash(), *checkpoint.keyId)));
        QVERIFY(runTask(cache.readManagedProfileCache()));
    }

    void damagedStateFiles_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("message");
        // The fields without the outer braces, so that each row can append a field or swap a value
        // before closing the object.
        const QByteArray valid = R"("profile_subject":"user-1","active_profile_version":2,"highest_seen_profile_version":2,)"
                                 R"("accepted_profile_versions":[2],"validated_at":"2027-01-15T08:00:00","last_validation_result":"accepted")";
        QTest::newRow("unknown key") << "{" + valid + R"(,"extra":1})" << "Unknown cache state field: extra";
        // The pattern includes the end of the field name because "accepted" alone also occurs in
        // accepted_profile_versions. The copy is needed as replace() changes its object in place.
        QTest::newRow("not accepted") << "{" + QByteArray(valid).replace("result\":\"accepted", "result\":\"x") + "}"
                                      << "Active profile was not accepted";
        // The active version is 2 but the list holds only 1, so the state contradicts itself.
        QTest::newRow("active not accepted") << "{" + QByteArray(valid).replace("[2]", "[1]") + "}"
                                             << "Invalid accepted profile versions";
        // An empty message means that the state must be readable.
        QTest::newRow("zoneless time is UTC") << "{" + valid + "}" << "";
    }
    void damagedStateFiles()
    {
        QFETCH(QByteArray, state);
        QFETCH(QString, message);
        CacheFixture f;
        // Nothing has been staged or committed, so the cache directory has to be made before the
        // state file can be written into it.
        QDir().mkpath(f.cache.directory());
        ManagedProfileCache::writeAndFlush(f.cache.directory() + "/state.json", state);
        try {
            const auto s = f.cache.readCacheState();
            // Getting here means that the file was read, so this fails with the expected message
            // as the difference whenever a row wanted an error.
            QCOMPARE(QString(), message);
            QCOMPARE(s->validatedAt, QDateTime(QDate(2027, 1, 15), QTime(8, 0), Qt::UTC));
        } catch (const DecodeError &e) {
            // A thrown error counts only if the row expects one and its text appears in it; the
            // readable row has an empty message and fails here.
            QVERIFY2(!message.isEmpty() && QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    // The cache's key and the selection records go through the credential
    // channel. A storage that refuses them (a locked keyring whose unlock
    // was dismissed) keeps what it will not take in memory for the run, and
    // the access-required flag (whose card signs the account out) stays
    // off. A key it holds but will not hand over is not a lost key: that
    // use fails and the key stays the cache's, so once the storage answers
    // again (a later action) the cache goes on with it.
    void refusedKeyStoreGoesOnInMemory()
    {
        CredentialPlugin plugin;
        QTemporaryDir home;
        // What RunMemorySecretStore keeps belongs to the process, not to this object, so it would
        // leak into the next test. Declared after plugin, the guard runs before the plug-in is
        // taken down.
        const auto forget = qScopeGuard([] { RunMemorySecretStore::forgetRunMemory(); });
        const std::shared_ptr<ManagedProfileCache> cache =
            runTask(openManagedProfileCache(home.path(), QStringLiteral("user-1")));
        QCOMPARE(runTask(stageProfileCandidate(*cache, candidateContent(1))).profileVersion, qint64(1));
        QVERIFY(!CredentialAccess::instance().required());
        // A snapshot after the first staging: exactly one entry, the cache's key. It is compared
        // again once the storage has refused and come back.
        const QHash<QString, QString> keys = plugin.store->kept.values();
        QCOMPARE(keys.size(), 1);

        // The second cache has not used the key yet and must ask the storage for it, while the
        // first would still have it in memory.
        plugin.store->refuse = true;
        const std::shared_ptr<ManagedProfileCache> later =
            runTask(openManagedProfileCache(home.path(), QStringLiteral("user-1")));
        QCOMPARE(codeOf<ChannelError>(stageProfileCandidate(*later, candidateContent(2))),
                 QString::fromLatin1(kSecureStorageAccessRequired));
        QVERIFY(!CredentialAccess::instance().required());

        plugin.store->refuse = false;
        QCOMPARE(runTask(stageProfileCandidate(*later, candidateContent(2))).profileVersion, qint64(2));
        // The stored entries are unchanged, so the refusal did not make the cache create a new key
        // over the old one.
        QCOMPARE(plugin.store->kept.values(), keys);

        plugin.store->refuse = true;
        ProfileSelectionStore selections(managedProfileSecrets());
        Profile managed;
        managed.id = -1;
        managed.label = QStringLiteral("kept for the run");
        // The write is refused and the selection is kept in memory. The load that follows asks for
        // an entry the store does not hold, which reads as missing, so the label can come only
        // from that memory.
        runTask(selections.saveProfileSelection(QStringLiteral("user-1"), managed));
        QCOMPARE(runTask(selections.loadProfileSelection(QStringLiteral("user-1")))->label, managed.label);
        QVERIFY(!CredentialAccess::instance().required());
    }

    // A credential reset drops the account's services with their caches:
    // until then a read reuses them, after it the next read builds new ones
    // in the new access's namespace.
    void credentialResetBuildsNewServices()
    {
        CredentialPlugin plugin;
        QTemporaryDir home;
        const QString subject = QStringLiteral("user-1");
        int builds = 0;
        // Counts its calls and opens a real cache in home. It holds references to home and builds,
        // so both are declared before services and outlive it.
        ManagedProfileServices services([&](QString forSubject) -> QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> {
            ++builds;
            ManagedProfileApplicationService::Parts parts;
            auto opening = openManagedProfileCache(home.path(), forSubject);
            parts.cache = co_await std::move(opening);
            co_return std::make_shared<ManagedProfileApplicationService>(std::move(parts));
        });
        const auto first = runTask(services.forSubject(subject));
        // The same pointer, not merely an equal service: the second request must not build again.
        QVERIFY(runTask(services.forSubject(subject)) == first);
        QCOMPARE(builds, 1);
        QCOMPARE(first->cache().directory(), ManagedProfileCache::directoryFor(home.path(), subject, QStringLiteral("scope-0")));

        // Raises the plug-in's count to 1 and drops the services. The one in first stays alive
        // through this test's pointer, so the comparison below is between two living objects.
        runTask(credentialFreshLogin());
        const auto second = runTask(services.forSubject(subject));
        QVERIFY(second != first);
        QCOMPARE(builds, 2);
        // Same home and same subject, so the directory differs only through the scope, which went
        // from "scope-0" to "scope-1".
        QCOMPARE(second->cache().directory(), ManagedProfileCache::directoryFor(home.path(), subject, QStringLiteral("scope-1")));
        QVERIFY(runTask(services.forSubject(subject)) == second);
    }

    // Services are built per account; a subject of blanks names no account
    // and gets no cache, so its sync reports why.
    void blankSubjectHasNoCache()
    {
        CredentialPlugin plugin;
        QTemporaryDir home;
        ManagedProfileServices services([&](QString forSubject) -> QCoro::Task<std::shared_ptr<ManagedProfileApplicationService>> {
            ManagedProfileApplicationService::Parts parts;
            auto opening = openManagedProfileCache(home.path(), forSubject);
            parts.cache = co_await std::move(opening);
            co_return std::make_shared<ManagedProfileApplicationService>(std::move(parts));
        });
        try {
            // The text is not empty but holds only a space and a tab, so a plain test for
            // emptiness would let it through.
            runTask(services.forSubject(QStringLiteral(" \t")));
            QFAIL("a blank subject got a cache");
        } catch (const SessionUnavailableError &e) {
            QCOMPARE(e.code(), QStringLiteral("profile_subject_required"));
            // Inside the handler current_exception() is the very error just caught, so this
            // follows it to the code a sync would report.
            QCOMPARE(classifySyncFailure(std::current_exception()).code, QStringLiteral("session_profile_subject_required"));
        }
        // The refusal must come before a directory for the account is filled.
        QVERIFY(QDir(home.filePath(QStringLiteral("quorvel"))).isEmpty());
    }

    void proxySnapshotAndSelection()
    {
        const Json config = compiledProfile(2);
        const std::vector<Group> groups = mergeManagedProxyGroups(config);
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups[0].all.size(), size_t(2)); // "Automatic" is a group, not a node
        // Neither "Automatic" nor DIRECT is a node, so the group has no member left and is dropped
        // as a whole instead of being shown empty.
        Json onlyGroups = config;
        onlyGroups["proxy-groups"][0]["proxies"] = Json::array({"Automatic", "DIRECT"});
        QVERIFY(mergeManagedProxyGroups(onlyGroups).empty());

        // "Automatic" is still on offer in the config, so the selection stays as it is, including
        // "Other", which is carried along unchanged.
        const OrderedMap<QString, QString> automatic{{"Proxy", "Automatic"}, {"Other", "x"}};
        QCOMPARE(extractManagedProxySection(automatic, config), automatic);
        // "n9" is not among the two nodes of this config, so the choice falls back to the first,
        // "n1". "Other" and the order of the entries are kept.
        const OrderedMap<QString, QString> gone{{"Other", "x"}, {"Proxy", "n9"}};
        QCOMPARE(extractManagedProxySection(gone, config), (OrderedMap<QString, QString>{{"Other", "x"}, {"Proxy", "n1"}}));
        // With the last argument true the same input gives another result: the automatic choice is
        // turned into the node "n1", and "Other" is left out.
        QCOMPARE(extractManagedProxySection(automatic, config, true), (OrderedMap<QString, QString>{{"Proxy", "n1"}}));
    }
};

QV_TEST_MAIN(TestManagedProfileCache)
#include "tst_managed_profile_cache.moc"

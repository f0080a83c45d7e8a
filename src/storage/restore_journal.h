#pragma once
// The journal that keeps a restore whole across a crash.
//
// A restore changes two things that cannot share one transaction: the files
// in the home's "profiles" and "scripts" folders, and the database rows. So
// that a crash leaves either the old state or the new one and nothing of
// the restore's own, the journal exists before the restore writes anything
// beside the user's files:
//   1. the journal ("restore-journal.json", phase "staging") names every
//      target;
//   2. every new file is staged beside its target ("<name>.restoring") and
//      every file it replaces is kept under a second name ("<name>.replaced",
//      a hard link, so nothing is copied);
//   3. a copy of the database is taken ("restore-previous.sqlite");
//   4. the journal is replaced by one of phase "swapping", which also says
//      which targets had a file;
//   5. the staged files are renamed over their targets;
//   6. the rows are written in one transaction;
//   7. the journal is renamed to "restore-journal.done.json": from here on
//      the restore counts as made;
//   8. the kept files, the copy, the scratch directory and the journal go.
// At the next start (recoverInterruptedRestore) a "staging" journal removes
// the staged and kept names of its targets; a "swapping" one also puts the
// kept files back, removes new files that replaced nothing and puts the
// database copy back; a done journal finishes step 8.
//
// The journal is written by this program only: at start it is read only as
// a regular file of at most kMaxRestoreJournalBytes, opened without
// following a link and without waiting on a FIFO. Its entries are names,
// never paths: "profiles/<id>.yaml" or "scripts/<id>.js". Every file is
// reached through a descriptor of its folder opened without following a
// link, and renamed or removed by its name there, so nothing the journal
// says reaches outside the home's folders.

#include "model/result.h"

#include <QString>

#include <functional>
#include <vector>

namespace qv {

// Points of a restore a test may stop it at, as a crash would. The steps
// done once per file are reported once per file, on a worker thread.
enum class RestoreStage {
    journalWritten,
    fileStaged,
    databaseCopied,
    swapReady,
    fileSwapped,
    filesSwapped,
    rowsWritten,
    committed,
    cleanedUp,
};
using RestoreCheckpoint = std::function<void(RestoreStage)>;

// One file a restore puts in place: `name` directly inside the home's folder
// `dir` ("profiles" or "scripts"), its new bytes read from `from`.
struct RestoreTarget {
    QString dir;
    QString name;
    QString from;
    bool kept = false; // a file was there; it is kept aside until the restore is made
};

// The largest journal read back. A restore of the most entries an archive
// may hold (100,000) writes about 5 MiB.
inline constexpr qint64 kMaxRestoreJournalBytes = qint64(16) << 20;

// Whether `fileName` is a name a restore stages or keeps beside a target
// ("1.yaml.restoring", "1.yaml.replaced"): never a row's file.
[[nodiscard]] bool isRestoreStagingName(const QString &fileName);

// Whether `name` may be a target inside `dir`: "<id>.yaml" in "profiles",
// "<id>.js" in "scripts".
[[nodiscard]] bool isRestoreTargetName(const QString &dir, const QString &name);

// The running restore's side of the journal. Every step blocks (run it on a
// worker) and fails with FileError; `undo` after any failure takes back
// what the steps before it did, except the rows (a failed transaction wrote
// none).
class RestoreJournal {
public:
    RestoreJournal(QString homeDir, QString restoreDir, std::vector<RestoreTarget> targets);

    void begin();                                  // step 1
    void stage(const RestoreCheckpoint &reached);  // step 2
    // An empty private file for the database copy (step 3); its path.
    [[nodiscard]] QString prepareDatabaseCopy() const;
    void markReady();                              // step 4
    void swap(const RestoreCheckpoint &reached) const; // step 5
    void commit() const;                           // step 7
    void finish() const;                           // step 8
    void undo() const;

    [[nodiscard]] const std::vector<RestoreTarget> &targets() const { return m_targets; }
    [[nodiscard]] QString databasePath() const;

private:
    void write() const;

    QString m_homeDir;
    QString m_restoreDir;
    std::vector<RestoreTarget> m_targets;
    bool m_swapping = false;
};

// At start, before the database is opened: undoes or finishes a restore
// that a crash interrupted, and removes the scratch directory, the database
// copy and any journal. A journal that is not one this program writes (a
// link, a FIFO or other special file, larger than the limit) is never
// opened through, read or acted on: it is removed, and the result is a
// failure that says so (the start goes on).
Result<void> recoverInterruptedRestore(const QString &homeDir);

} // namespace qv

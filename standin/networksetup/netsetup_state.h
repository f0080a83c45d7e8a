#pragma once
// The state shared by the stand-in "networksetup" and "route" programs: the
// network services with their proxy and DNS settings, the default route,
// and a log of every command line received. It is one JSON file, read and
// rewritten under a lock (flock on a file beside it) by each run, so
// concurrent runs never lose each other's changes; a run that waits for the
// lock goes on the moment the other one ends.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

// $QUORVEL_NETSETUP_STATE, else $XDG_STATE_HOME/quorvel/netsetup.json,
// else ~/.local/state/quorvel/netsetup.json.
QString statePath();

// One Wi-Fi service on en0 with nothing set, and a default route through en0.
Json defaultState();

class StateFile {
public:
    StateFile();
    ~StateFile();

    // Takes the lock and reads the state (the default one when the file does
    // not exist yet). False, with a line on standard error, when either fails.
    bool open();
    // Appends one command line to the log (the oldest lines are dropped
    // beyond a few hundred, so the file stays small).
    void logCommand(const QString &program, const QStringList &arguments);
    // Writes the state back atomically. False, with a line on standard error, on failure.
    bool save();

    Json &state() { return m_state; }

private:
    QString m_path;
    int m_lockFd = -1; // holds the lock while open; closing it releases it
    Json m_state;
};

// True when QUORVEL_NETSETUP_FAIL (a comma-separated list) names `option`
// (without its leading "-"): that command then fails on purpose.
bool failureRequested(const QString &option);

QString toQString(const Json &value);

} // namespace standin

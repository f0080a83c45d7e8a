#pragma once
// Running the desktop's own command-line programs as child processes.
//
// Every command is a program and its arguments, started directly (never
// through a shell, so a service name with blanks or quotes stays one
// argument), with the application's environment, and awaited under a time
// limit. Where the programs live is a setting: on macOS they are the system's
// own, elsewhere they are the stand-ins built beside the application.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace qv {

// One command line: `executable` is a path or a name looked up in PATH;
// each entry of `arguments` is passed as exactly one argument.
struct ProcessCommand {
    QString executable;
    QStringList arguments;

    bool operator==(const ProcessCommand &) const = default;
};

// Where the network-settings programs are found.
struct SystemPrograms {
    QString networksetup;
    QString route;

    bool operator==(const SystemPrograms &) const = default;

    // macOS: "/usr/sbin/networksetup" and "route" from PATH. Elsewhere: the
    // stand-ins "networksetup" and "route" in the directory of the running
    // program (QCoreApplication must exist).
    [[nodiscard]] static SystemPrograms defaults();
    // The defaults, with each path replaced by the user's setting where one
    // is made: "networksetup" and "route" in the file
    // "<config>/Quorvel/system-programs.ini".
    [[nodiscard]] static SystemPrograms configured();
};

struct CommandResult {
    bool started = false;  // false: the program could not be started
    bool timedOut = false; // the time limit passed; the child was killed
    bool crashed = false;  // ended by a signal
    int exitCode = -1;
    QString standardOutput; // decoded in the system's text encoding
    QString standardError;
    QString errorText; // why it did not run to a normal end, for logs

    // Started, ended on its own, and exited with status 0.
    [[nodiscard]] bool ok() const { return started && !timedOut && !crashed && exitCode == 0; }
};

inline constexpr std::chrono::milliseconds kCommandTimeLimit{std::chrono::seconds(10)};

// Runs `command` to its end, or kills it when `limit` passes first. Never
// throws for the child's failures; they are described by the result.
QCoro::Task<CommandResult> runCommand(ProcessCommand command, std::chrono::milliseconds limit = kCommandTimeLimit);

// "program arg1 arg2" with arguments that hold blanks quoted, for log lines.
[[nodiscard]] QString commandLineText(const ProcessCommand &command);

} // namespace qv

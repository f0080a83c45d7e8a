#pragma once
// Clear Data of the developer page: every step runs even when one before it
// failed, the profile files are deleted here rather than through the core
// (which may not run), and the program always ends.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace qv::settings {

struct ClearDataSteps {
    std::function<QCoro::Task<bool>()> clearPreferences;
    std::function<QCoro::Task<>()> closeDatabase;
    QString databasePath;
    QString profilesDir;
    std::function<QCoro::Task<>()> exit;
};

// Answers the steps that failed (after the program was asked to end).
QCoro::Task<QStringList> clearAllData(ClearDataSteps steps);

} // namespace qv::settings

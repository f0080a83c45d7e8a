#pragma once
// Keeps the running core in step with what the current profile is built
// from in the database: its override mode and script (the script's text
// included), its added, custom and
// disabled rules, the global added rules and its proxy groups. Every stored
// change to them re-applies the profile through the set-up's debounced
// apply, so a burst of edits costs one set-up; changes that leave the
// current profile's inputs as they were (another profile's rules or groups,
// a label, a selected proxy) apply nothing.

#include "app/state/provider_container.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class AppDatabase;
class SetupAction;
template <class T>
class WatchedQuery;

class ProfileApplyWatcher : public QObject {
    Q_OBJECT
public:
    // `scriptPath` gives the file of a script id (the one the set-up reads).
    ProfileApplyWatcher(state::Container &container, AppDatabase &database, SetupAction &setup,
                        std::function<QString(qint64)> scriptPath, QObject *parent = nullptr);
    ~ProfileApplyWatcher() override;

    // Whether the current profile's stored inputs have been read once (the
    // reading later changes are told from).
    [[nodiscard]] bool hasBaseline() const { return m_seen.has_value(); }
    // How many times the stored inputs of the current profile were seen to
    // change (each one asked for an apply).
    [[nodiscard]] int changesSeen() const { return m_changes; }

private:
    void follow(std::optional<qint64> profileId);
    void onInputs(const QByteArray &inputs);

    state::Container &m_container;
    AppDatabase &m_db;
    SetupAction &m_setup;
    std::function<QString(qint64)> m_scriptPath;
    state::Subscription m_current;
    std::optional<qint64> m_profileId;
    std::unique_ptr<WatchedQuery<QByteArray>> m_query;
    std::optional<QByteArray> m_seen;
    int m_changes = 0;
};

} // namespace qv

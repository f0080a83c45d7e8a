#pragma once
// Holds the database's worker thread until released (or destroyed), so the
// reads and writes posted meanwhile wait there in the order they were
// posted: a test decides which answer lands first instead of the machine's
// load.

#include "storage/app_database.h"

#include <QSemaphore>

#include <memory>

namespace qv::test {

class WorkerHold {
public:
    explicit WorkerHold(AppDatabase &db)
        : m_gate(std::make_shared<QSemaphore>()),
          m_task(db.read<int>([gate = m_gate](SqlConnection &) {
              gate->acquire();
              return 0;
          }))
    {
    }
    WorkerHold(const WorkerHold &) = delete;
    WorkerHold &operator=(const WorkerHold &) = delete;
    ~WorkerHold() { release(); }
    void release()
    {
        if (!m_released)
            m_gate->release();
        m_released = true;
    }

private:
    std::shared_ptr<QSemaphore> m_gate;
    QCoro::Task<int> m_task;
    bool m_released = false;
};

} // namespace qv::test

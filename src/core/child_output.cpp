#include "core/child_output.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {
// One turn of the event loop reads at most this much, so a flood of output
// does not hold up everything else; the notifier fires again for the rest.
constexpr qsizetype kReadPerTurn = 4 * 1024 * 1024;
constexpr qsizetype kReadStep = 64 * 1024;
} // namespace

ChildOutput::ChildOutput(QObject *parent) : QObject(parent)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    m_read = ends[0];
    m_write = ends[1];
    ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) | O_NONBLOCK);
}

ChildOutput::~ChildOutput()
{
    closeRead();
    if (m_write >= 0)
        ::close(m_write);
}

void ChildOutput::closeChildSide()
{
    if (m_write >= 0) {
        ::close(m_write);
        m_write = -1;
    }
}

void ChildOutput::startReading()
{
    if (m_read < 0 || m_notifier)
        return;
    m_notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(false); });
}

void ChildOutput::drain() { readAvailable(true); }

void ChildOutput::readAvailable(bool all)
{
    if (m_read < 0)
        return;
    QByteArray chunk;
    bool atEnd = false;
    while (all || chunk.size() < kReadPerTurn) {
        const qsizetype before = chunk.size();
        chunk.resize(before + kReadStep);
        const ssize_t n = ::read(m_read, chunk.data() + before, size_t(kReadStep));
        chunk.resize(before + qMax<qsizetype>(n, 0));
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the stream; any error but "nothing yet" ends it too.
        atEnd = n == 0 || errno != EAGAIN;
        break;
    }
    if (atEnd)
        closeRead();
    // A receiver may end this object (a stop of the core).
    QPointer<ChildOutput> self(this);
    if (!chunk.isEmpty())
        emit received(chunk);
    if (self && atEnd)
        emit ended();
}

void ChildOutput::closeRead()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_read >= 0) {
        ::close(m_read);
        m_read = -1;
    }
}

} // namespace qv

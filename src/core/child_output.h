#pragma once
// The standard output of a child core, read through a pipe of our own.
// QProcess says that a child's output ended only once the child has exited;
// a core that closes its output and runs on can answer nothing more, and
// that must end the channel as well.

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace qv {

class ChildOutput : public QObject {
    Q_OBJECT
public:
    explicit ChildOutput(QObject *parent = nullptr);
    ~ChildOutput() override;
    ChildOutput(const ChildOutput &) = delete;
    ChildOutput &operator=(const ChildOutput &) = delete;

    // False when no pipe could be made.
    [[nodiscard]] bool isValid() const { return m_read >= 0; }
    // The descriptor the child makes its standard output, between fork and
    // exec (it is closed on exec; its copy on the standard output is not).
    [[nodiscard]] int childSide() const { return m_write; }
    // Once the child was started: our copy of its side is closed, so the
    // stream ends when the child's own copy does.
    void closeChildSide();
    // From now on what arrives is read and passed on (until then it waits
    // in the pipe).
    void startReading();
    // Everything in the pipe now, without waiting (after the child exited,
    // that is all it wrote).
    void drain();

signals:
    void received(const QByteArray &chunk);
    // The child closed its output, or exited; once.
    void ended();

private:
    void readAvailable(bool all);
    void closeRead();

    int m_read = -1;
    int m_write = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace qv

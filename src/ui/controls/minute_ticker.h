#pragma once
// Texts that read "3 minutes ago" go stale while they are on screen; a
// MinuteTicker counts whole minutes so bindings that read `minute` are
// evaluated again once a minute. Its timer comes from the TimerSource and
// stops with the ticker, so a tick never reaches a removed view.

#include "model/timer_source.h"

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {

class MinuteTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int minute READ minute NOTIFY minuteChanged)
public:
    explicit MinuteTicker(QObject *parent = nullptr);
    ~MinuteTicker() override;

    [[nodiscard]] int minute() const { return m_minute; }

    // How long ago `time` was, as of now; read `minute` in the same binding
    // to have it refreshed.
    Q_INVOKABLE QString relativeTimeText(const QDateTime &time) const;
    Q_INVOKABLE QString sizeAndTimeText(qint64 bytes, const QDateTime &time) const;

signals:
    void minuteChanged();

private:
    void arm();

    std::unique_ptr<TimerSource::Timer> m_timer;
    int m_minute = 0;
};

} // namespace qv

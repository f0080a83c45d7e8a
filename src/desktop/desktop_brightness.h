#pragma once
// Whether the desktop is light or dark, and when that changes while the
// program runs. Qt 6.4 knows no colour scheme: the desktop's palette stands
// for it (a dark window colour means a dark desktop), and a switch of the
// desktop's theme reaches the application as a palette or theme change.

#include "model/enums.h"

#include <QObject>

class QPalette;

namespace qv {

[[nodiscard]] Brightness brightnessOfPalette(const QPalette &palette);
// The application palette's brightness (dark without a GUI application).
[[nodiscard]] Brightness desktopBrightness();

// Reports `changed` after a palette or theme change of the application that
// moved the brightness; repeated events with the same brightness are quiet.
class BrightnessWatcher : public QObject {
    Q_OBJECT
public:
    explicit BrightnessWatcher(QObject *parent = nullptr);
    [[nodiscard]] Brightness current() const { return m_current; }

signals:
    void changed(qv::Brightness brightness);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Brightness m_current;
};

} // namespace qv

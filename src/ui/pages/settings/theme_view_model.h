#pragma once
// The theme page: mode, seed colours, scheme variant, pure black and text
// scale. Every edit goes straight into the theme settings, which the
// `Theme` singleton follows, so the window changes at once.

#include <QColor>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {
class UiContext;

class ThemeViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(QVariantList swatches READ swatches NOTIFY changed) // null first, then the list
    Q_PROPERTY(QVariant primaryColor READ primaryColor NOTIFY changed)
    Q_PROPERTY(QString schemeVariant READ schemeVariant NOTIFY changed)
    Q_PROPERTY(QStringList schemeVariants READ schemeVariants CONSTANT)
    Q_PROPERTY(bool showReset READ showReset NOTIFY changed)
    Q_PROPERTY(bool pureBlack READ pureBlack NOTIFY changed)
    Q_PROPERTY(bool textScaleEnabled READ textScaleEnabled NOTIFY changed)
    Q_PROPERTY(double textScale READ textScale NOTIFY changed)
    Q_PROPERTY(QString textScaleText READ textScaleText NOTIFY changed)
    Q_PROPERTY(QVariant markedColor READ markedColor NOTIFY markChanged)
    Q_PROPERTY(bool deleteMode READ deleteMode NOTIFY markChanged)
public:
    explicit ThemeViewModel(QObject *parent = nullptr);
    ~ThemeViewModel() override;

    void classBegin() override;
    void componentComplete() override {}
    void attach(UiContext *context);

    QString themeMode() const;
    QVariantList swatches() const;
    QVariant primaryColor() const;
    QString schemeVariant() const;
    QStringList schemeVariants() const;
    bool showReset() const;
    bool pureBlack() const;
    bool textScaleEnabled() const;
    double textScale() const;
    QString textScaleText() const;
    QVariant markedColor() const { return m_marked; }
    bool deleteMode() const { return m_marked.isValid(); }

    Q_INVOKABLE void setThemeMode(const QString &mode);
    Q_INVOKABLE void setSchemeVariant(const QString &variant);
    // Asks with the options dialog, then stores the choice.
    Q_INVOKABLE void chooseSchemeVariant();
    // Asks, then puts the built-in colours back.
    Q_INVOKABLE void resetColors();
    // A swatch's colour (null: no fixed colour); clears any mark first.
    Q_INVOKABLE void selectColor(const QVariant &color);
    Q_INVOKABLE void markColor(const QVariant &color);
    Q_INVOKABLE void clearMark();
    // Asks, then removes the marked colour.
    Q_INVOKABLE void deleteMarked();
    // The palette's answer; an existing colour is refused with a notice.
    Q_INVOKABLE void addColor(const QVariant &color);
    Q_INVOKABLE void setPureBlack(bool on);
    Q_INVOKABLE void setTextScaleEnabled(bool on);
    Q_INVOKABLE void setTextScale(double scale);
    // The text of a variant ("content" -> "Content").
    Q_INVOKABLE QString variantText(const QString &variant) const;
    // The palette's colour from hue, chroma and tone.
    Q_INVOKABLE QColor colorFromHct(double hue, double chroma, double tone) const;
    // Hue, chroma and tone of a colour, for the palette's start.
    Q_INVOKABLE QVariantList hctOf(const QColor &color) const;

signals:
    void changed();
    void markChanged();

private:
    struct State;
    std::unique_ptr<State> m_state;
    UiContext *m_context = nullptr;
    QVariant m_marked;
};

} // namespace qv

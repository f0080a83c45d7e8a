#pragma once
// The group icon page: the address being typed, the icon records whose
// address contains it (newest first, searched 600 ms after the last change
// and once at the start), and whether the address is one to preview.

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace qv {

class UiContext;
class TimerSource;
namespace groups {
class RowListModel;
}

class IconSearchModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool previewable READ previewable NOTIFY textChanged)
    // Rows: url.
    Q_PROPERTY(QObject *records READ records CONSTANT)
    Q_PROPERTY(int searches READ searches NOTIFY searched)
public:
    explicit IconSearchModel(QObject *parent = nullptr, TimerSource *timers = nullptr);
    ~IconSearchModel() override;

    void classBegin() override;
    void componentComplete() override;
    void attach(UiContext *context);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] bool previewable() const;
    [[nodiscard]] QObject *records() const;
    [[nodiscard]] groups::RowListModel &recordRows() const;
    // The preview at `progress` of its opening: gap, opacity, scale.
    Q_INVOKABLE QVariantMap previewLook(double progress) const;
    // Searches finished so far (tests wait on it).
    [[nodiscard]] int searches() const { return m_searches; }

signals:
    void textChanged();
    void searched();

private:
    void search();

    UiContext *m_context = nullptr;
    QString m_text;
    int m_searches = 0;
    quint64 m_generation = 0;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qv

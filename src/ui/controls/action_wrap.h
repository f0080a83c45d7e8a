#pragma once
// A row of buttons that wraps: its visible children in their order, as many
// to a run as fit, runs one under another and each moved to the start, the
// centre or the end. Its implicit size is its widest run by its height, so
// a wrap inside another one takes only the room its runs need. A wrap
// inside another one that is `merged` lends its children to the outer
// wrap's runs instead: they are placed one by one among the outer wrap's
// own, with its spacing and alignment.

#include <QQuickItem>

namespace qv {

class ActionWrap : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY layoutChanged)
    Q_PROPERTY(qreal runSpacing READ runSpacing WRITE setRunSpacing NOTIFY layoutChanged)
    // The widest a run may be; without it, the item's width.
    Q_PROPERTY(qreal maxWidth READ maxWidth WRITE setMaxWidth NOTIFY layoutChanged)
    // Qt.AlignLeft, Qt.AlignHCenter or Qt.AlignRight.
    Q_PROPERTY(int alignment READ alignment WRITE setAlignment NOTIFY layoutChanged)
    Q_PROPERTY(bool merged READ merged WRITE setMerged NOTIFY layoutChanged)
public:
    explicit ActionWrap(QQuickItem *parent = nullptr);

    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal value);
    qreal runSpacing() const { return m_runSpacing; }
    void setRunSpacing(qreal value);
    qreal maxWidth() const { return m_maxWidth; }
    void setMaxWidth(qreal value);
    int alignment() const { return m_alignment; }
    void setAlignment(int value);
    bool merged() const { return m_merged; }
    void setMerged(bool value);

    // Places the children now rather than before the next frame.
    Q_INVOKABLE void forceLayout();

signals:
    void layoutChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;

private:
    template <typename T>
    void assign(T &field, T value);
    void changed();
    // The outer wrap this one lends its children to, if any.
    ActionWrap *lender() const;
    bool m_placing = false;
    bool m_merged = false;
    qreal m_spacing = 0;
    qreal m_runSpacing = 0;
    qreal m_maxWidth = -1;
    int m_alignment = Qt::AlignLeft;
};

} // namespace qv

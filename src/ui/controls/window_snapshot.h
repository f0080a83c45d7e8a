#pragma once
// A still picture of the window as it was last drawn, without one item (the
// popups' layer), for a sheet's blurred backdrop. It is taken by drawing the
// window once more into its own frame buffer and reading that back, rather
// than by drawing the page into a texture: a texture target needs every
// material of the page prepared once more for it, which a software renderer
// spends hundreds of milliseconds on the first time. It provides the picture
// as a texture (a ShaderEffect's source) and draws nothing itself.

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qv {

class SnapshotTextureProvider;

class WindowSnapshot : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Left out of the picture: transparent while it is taken.
    Q_PROPERTY(QQuickItem *without READ without WRITE setWithout NOTIFY withoutChanged)
    // The share of the window's pixels the picture keeps.
    Q_PROPERTY(qreal resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
    Q_PROPERTY(bool taken READ taken NOTIFY takenChanged)
public:
    explicit WindowSnapshot(QQuickItem *parent = nullptr);
    ~WindowSnapshot() override;

    [[nodiscard]] QQuickItem *without() const { return m_without; }
    void setWithout(QQuickItem *item);
    [[nodiscard]] qreal resolution() const { return m_resolution; }
    void setResolution(qreal resolution);
    [[nodiscard]] bool taken() const { return m_taken; }

    // Takes the picture now (the window draws once more meanwhile).
    Q_INVOKABLE void take();

    [[nodiscard]] bool isTextureProvider() const override { return true; }
    QSGTextureProvider *textureProvider() const override;

signals:
    void withoutChanged();
    void resolutionChanged();
    void takenChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void releaseResources() override;

private:
    QPointer<QQuickItem> m_without;
    qreal m_resolution = 1;
    bool m_taken = false;
    QImage m_image; // waiting to become the texture
    bool m_imageDue = false;
    mutable SnapshotTextureProvider *m_provider = nullptr; // lives on the render thread
};

} // namespace qv

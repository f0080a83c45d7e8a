#pragma once
// A still picture of the window as it was last drawn, without the popups
// from the one this item belongs to upwards, blurred, for a backdrop: behind
// a dialog opened over a sheet the sheet stays in the picture. It is taken by drawing the
// window once more into its own frame buffer and reading that back, rather
// than by drawing the page into a texture: a texture target needs every
// material of the page prepared once more for it, which a software renderer
// spends hundreds of milliseconds on the first time. The blur is worked out
// on a worker thread and the result drawn as a plain picture: a blur drawn
// by the GPU is two passes into textures of their own, which a software
// renderer rasterizes for tens of milliseconds (and compiles their programs
// for more the first time) in the frame the backdrop appears.
// The item draws the picture and provides it as a texture too (a
// ShaderEffect's source). Another snapshot can show the same picture
// (`showPictureOf`): it then holds the picture itself, whole for as long as
// it is shown, whatever becomes of the one that took it.

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace qv {

class SnapshotTextureProvider;

class WindowSnapshot : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The layer that holds the popups. Its child holding this item and the
    // children drawn over that one are transparent while the picture is
    // taken; those drawn under it stay in the picture. The whole layer,
    // when this item lies outside it.
    Q_PROPERTY(QQuickItem *without READ without WRITE setWithout NOTIFY withoutChanged)
    // The share of the window's pixels the blur works at (a wide blur loses
    // nothing at half of them, at a quarter of the cost).
    Q_PROPERTY(qreal resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
    // The blur's Gaussian sigma in the item's pixels; 0 keeps it sharp.
    Q_PROPERTY(qreal blurSigma READ blurSigma WRITE setBlurSigma NOTIFY blurSigmaChanged)
    // A picture is in place (the last one taken, blurred).
    Q_PROPERTY(bool taken READ taken NOTIFY takenChanged)
public:
    explicit WindowSnapshot(QQuickItem *parent = nullptr);
    ~WindowSnapshot() override;

    [[nodiscard]] QQuickItem *without() const { return m_without; }
    void setWithout(QQuickItem *item);
    [[nodiscard]] qreal resolution() const { return m_resolution; }
    void setResolution(qreal resolution);
    [[nodiscard]] qreal blurSigma() const { return m_blurSigma; }
    void setBlurSigma(qreal sigma);
    [[nodiscard]] bool taken() const { return m_taken; }

    // Takes the picture now (the window draws once more meanwhile); the
    // blurred picture follows with `pictureReady`. A picture still being
    // blurred from an earlier call is dropped. False: the window gave no
    // picture (none follows).
    Q_INVOKABLE bool take();
    // Shows the picture `other` has in place, without taking one: the same
    // pixels, drawn by this item's own texture. A picture being blurred from
    // an earlier `take` is dropped; `pictureReady` follows at once. False:
    // `other` has no picture.
    Q_INVOKABLE bool showPictureOf(qv::WindowSnapshot *other);

    [[nodiscard]] bool isTextureProvider() const override { return true; }
    QSGTextureProvider *textureProvider() const override;

signals:
    void withoutChanged();
    void resolutionChanged();
    void blurSigmaChanged();
    void takenChanged();
    // The picture of the last `take` is in place (drawn in the next frame).
    void pictureReady();
    // A new picture went to the scene graph: the frame being drawn shows it.
    // Frames drawn earlier may still report their swap after this.
    void pictureShown();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void releaseResources() override;

private:
    void adopt(int generation, QImage picture);
    // The items made transparent while the picture is taken.
    [[nodiscard]] QList<QQuickItem *> leftOut() const;

    QPointer<QQuickItem> m_without;
    qreal m_resolution = 1;
    qreal m_blurSigma = 0;
    bool m_taken = false;
    int m_generation = 0;
    // The picture in place, kept after it became the texture: another
    // snapshot may show it, and the texture is made again from it when the
    // scene graph has let it go (the window hidden and shown).
    QImage m_picture;
    bool m_pictureDue = false; // a new picture, not yet the texture
    mutable SnapshotTextureProvider *m_provider = nullptr; // lives on the render thread
};

} // namespace qv

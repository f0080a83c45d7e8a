#pragma once
// A still picture of the window as it was last drawn, without the popups
// from the one this item belongs to upwards, blurred, for a backdrop: behind
// a dialog opened over a sheet the sheet stays in the picture. Each item
// drawn under the popups left out (the page, a sheet below) is drawn into a
// texture of its own with the window's next frame, and the picture put
// together from them. The window itself is never drawn without those popups
// for it: the frame so drawn reached the screen (the basic render loop
// presents a grab's frame when an update is pending; the threaded one drew
// the scene as synchronized for the grab in the frames its animators drove
// before the next synchronization), the page without its dialog. A texture
// target needs the page's materials prepared once more for it, which a
// software renderer pays for the first time (the warm-up's backdrop does,
// while the window is still). The blur and the putting together are worked out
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
#include <QColor>
#include <QTransform>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qv {

class SnapshotTextureProvider;

class WindowSnapshot : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The layer that holds the popups. Its child holding this item and the
    // children drawn over that one are not in the picture; those drawn under
    // it are. None of the layer, when this item lies outside it.
    Q_PROPERTY(QQuickItem *without READ without WRITE setWithout NOTIFY withoutChanged)
    // The share of the window's pixels the blur works at (a wide blur loses
    // nothing at half of them, at a quarter of the cost).
    Q_PROPERTY(qreal resolution READ resolution WRITE setResolution NOTIFY resolutionChanged)
    // The blur's Gaussian sigma in the item's pixels; 0 keeps it sharp.
    Q_PROPERTY(qreal blurSigma READ blurSigma WRITE setBlurSigma NOTIFY blurSigmaChanged)
    // A picture is in place (the last one taken, blurred).
    Q_PROPERTY(bool taken READ taken NOTIFY takenChanged)
public:
    // An item under the layer as drawn on its own, and where the window draws it.
    struct Drawing {
        QImage image;
        QTransform transform; // to the window's content
        QSizeF size;
        qreal opacity;
    };

    explicit WindowSnapshot(QQuickItem *parent = nullptr);
    ~WindowSnapshot() override;

    [[nodiscard]] QQuickItem *without() const { return m_without; }
    void setWithout(QQuickItem *item);
    [[nodiscard]] qreal resolution() const { return m_resolution; }
    void setResolution(qreal resolution);
    [[nodiscard]] qreal blurSigma() const { return m_blurSigma; }
    void setBlurSigma(qreal sigma);
    [[nodiscard]] bool taken() const { return m_taken; }

    // Takes the picture with the window's next frame; the blurred picture
    // follows with `pictureReady`. A picture still being taken or blurred
    // from an earlier call is dropped. False: the item has no window (no
    // picture follows).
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
    void drawingGrabbed(int generation, std::size_t index, const QImage &image);
    void compose(int generation);
    // The items the picture holds, in drawing order.
    [[nodiscard]] QList<QQuickItem *> drawnUnder() const;

    QPointer<QQuickItem> m_without;
    qreal m_resolution = 1;
    qreal m_blurSigma = 0;
    bool m_taken = false;
    int m_generation = 0;
    // The items of the picture being taken, each drawn into its own
    // texture with the window's next frame, and the window they lie in.
    std::vector<Drawing> m_drawings;
    int m_drawingsDue = 0;
    QSize m_windowSize;
    qreal m_windowRatio = 1;
    QColor m_windowColour;
    // The picture in place, kept after it became the texture: another
    // snapshot may show it, and the texture is made again from it when the
    // scene graph has let it go (the window hidden and shown).
    QImage m_picture;
    bool m_pictureDue = false; // a new picture, not yet the texture
    mutable SnapshotTextureProvider *m_provider = nullptr; // lives on the render thread
};

} // namespace qv

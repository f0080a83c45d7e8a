#include "ui/controls/window_snapshot.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPainter>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QRunnable>
#include <QTimer>
#include <QSGImageNode>
#include <QSGTexture>
#include <QSGTextureProvider>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

class SnapshotTextureProvider : public QSGTextureProvider {
public:
    [[nodiscard]] QSGTexture *texture() const override { return m_texture.get(); }
    // The texture it replaces stays until the next one comes: the nodes
    // drawing it (this item's, a shader effect's) are given the new one
    // only as the scene graph reaches them, and a renderer that meets a
    // node whose texture is gone reads freed memory.
    void setTexture(QSGTexture *texture)
    {
        m_retired = std::move(m_texture);
        m_texture.reset(texture);
        emit textureChanged();
    }

private:
    std::unique_ptr<QSGTexture> m_texture;
    std::unique_ptr<QSGTexture> m_retired;
};

namespace {

// Weights of a Gaussian over [-radius, radius] in 16-bit fixed point,
// summing to exactly 1 << 16 (the centre takes the rounding).
std::vector<std::uint32_t> gaussianWeights(qreal sigma, int radius)
{
    std::vector<double> exact(std::size_t(radius) + 1);
    double total = 0;
    for (int i = 0; i <= radius; ++i) {
        exact[std::size_t(i)] = std::exp(-double(i * i) / (2 * sigma * sigma));
        total += i == 0 ? exact[0] : 2 * exact[std::size_t(i)];
    }
    std::vector<std::uint32_t> weights(exact.size());
    std::uint32_t sum = 0;
    for (int i = radius; i >= 1; --i) {
        weights[std::size_t(i)] = std::uint32_t(std::lround(exact[std::size_t(i)] / total * 65536));
        sum += 2 * weights[std::size_t(i)];
    }
    weights[0] = 65536 - sum;
    return weights;
}

// `source` blurred by a Gaussian of `sigma` pixels (edges clamped), in
// premultiplied ARGB32; the source as it is for a sigma of 0 or less.
QImage gaussianBlurred(const QImage &source, qreal sigma)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(sigma > 0) || image.isNull())
        return image;
    const int radius = qMax(1, int(std::ceil(3 * sigma)));
    const std::vector<std::uint32_t> weights = gaussianWeights(sigma, radius);
    const int width = image.width();
    const int height = image.height();
    const int rowBytes = width * 4;
    // Channel by channel as bytes: the sums vectorize over a whole row.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(rowBytes));
    const auto store = [&](uchar *out) {
        for (int i = 0; i < rowBytes; ++i)
            out[i] = uchar((sums[std::size_t(i)] + 32768) >> 16);
    };
    // Along x: each row with its edge pixels repeated `radius` times.
    std::vector<uchar> padded(std::size_t(rowBytes + 8 * radius));
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int i = 0; i < radius; ++i) {
            std::copy_n(row, 4, padded.data() + 4 * i);
            std::copy_n(row + rowBytes - 4, 4, padded.data() + 4 * (radius + width + i));
        }
        std::copy_n(row, rowBytes, padded.data() + 4 * radius);
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = -radius; k <= radius; ++k) {
            const std::uint32_t w = weights[std::size_t(std::abs(k))];
            const uchar *from = padded.data() + 4 * (radius + k);
            for (int i = 0; i < rowBytes; ++i)
                sums[std::size_t(i)] += w * from[i];
        }
        store(row);
    }
    // Along y: whole rows at once, into a copy (the rows above are read
    // again after their own turn).
    const QImage across = image.copy();
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = -radius; k <= radius; ++k) {
            const std::uint32_t w = weights[std::size_t(std::abs(k))];
            const uchar *from = across.constScanLine(std::clamp(y + k, 0, height - 1));
            for (int i = 0; i < rowBytes; ++i)
                sums[std::size_t(i)] += w * from[i];
        }
        store(image.scanLine(y));
    }
    return image;
}

// The picture a barrier shows: the grab at `resolution`, blurred, brought
// back to the grab's size so that it is drawn pixel for pixel (a software
// renderer draws a magnified picture several times slower, in every frame
// of the sheet's animation).
QImage backdropPicture(const QImage &grab, qreal resolution, qreal sigma)
{
    QImage small = grab;
    if (resolution < 1)
        small = grab.scaled(qMax(1, qRound(grab.width() * resolution)), qMax(1, qRound(grab.height() * resolution)),
                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage picture = gaussianBlurred(small, sigma * qMin<qreal>(resolution, 1) * grab.devicePixelRatio());
    if (picture.size() != grab.size())
        picture = picture.scaled(grab.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// The drawings as the window draws them: over its colour, each at its place
// and opacity (a drawing's own picture holds neither).
QImage composed(const std::vector<WindowSnapshot::Drawing> &drawings, QSize size, qreal ratio, const QColor &colour)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(colour);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const WindowSnapshot::Drawing &drawing : drawings) {
        painter.setTransform(drawing.transform);
        painter.setOpacity(drawing.opacity);
        painter.drawImage(QRectF(QPointF(0, 0), drawing.size), drawing.image);
    }
    painter.end();
    return image;
}

// Deletes the provider and its texture on the render thread.
class ProviderCleanup : public QRunnable {
public:
    explicit ProviderCleanup(SnapshotTextureProvider *provider) : m_provider(provider) {}
    void run() override { delete m_provider; }

private:
    SnapshotTextureProvider *m_provider;
};

} // namespace

WindowSnapshot::WindowSnapshot(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

WindowSnapshot::~WindowSnapshot() { releaseResources(); }

void WindowSnapshot::setWithout(QQuickItem *item)
{
    if (m_without == item)
        return;
    m_without = item;
    emit withoutChanged();
}

void WindowSnapshot::setResolution(qreal resolution)
{
    if (qFuzzyCompare(m_resolution, resolution))
        return;
    m_resolution = resolution;
    emit resolutionChanged();
}

void WindowSnapshot::setBlurSigma(qreal sigma)
{
    if (qFuzzyCompare(m_blurSigma, sigma))
        return;
    m_blurSigma = sigma;
    emit blurSigmaChanged();
}

bool WindowSnapshot::take()
{
    QQuickWindow *w = window();
    if (!w)
        return false;
    // Each item under this one's layer drawn into a texture of its own, not
    // the window drawn again with the layer transparent: that frame reached
    // the screen, the page without its dialog.
    const int generation = ++m_generation;
    m_drawings.clear();
    m_drawingsDue = 0;
    m_windowSize = w->size();
    m_windowRatio = w->effectiveDevicePixelRatio();
    m_windowColour = w->color();
    for (QQuickItem *item : drawnUnder()) {
        if (item->width() <= 0 || item->height() <= 0)
            continue;
        const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
        if (!result)
            continue;
        const std::size_t index = m_drawings.size();
        m_drawings.push_back({{}, item->itemTransform(w->contentItem(), nullptr), item->size(), item->opacity()});
        ++m_drawingsDue;
        // The result lives until it has told (the scene graph draws it until
        // then), and no longer: released once its signal is over.
        connect(result.data(), &QQuickItemGrabResult::ready, result.data(),
                [self = QPointer(this), generation, index, keep = result]() mutable {
                    const QSharedPointer<QQuickItemGrabResult> held = std::move(keep);
                    QTimer::singleShot(0, qApp, [held] {});
                    if (self)
                        self->drawingGrabbed(generation, index, held->image());
                });
    }
    if (m_drawingsDue == 0)
        compose(generation); // nothing under the layer: the window's colour
    return true;
}

void WindowSnapshot::drawingGrabbed(int generation, std::size_t index, const QImage &image)
{
    if (generation != m_generation)
        return; // taken again meanwhile
    m_drawings[index].image = image;
    if (--m_drawingsDue == 0)
        compose(generation);
}

void WindowSnapshot::compose(int generation)
{
    // Putting the drawings together, scaling and blurring a window's pixels
    // takes milliseconds: not on this thread, while the sheet moves.
    QFuture<QImage> blurring = QtConcurrent::run(
        [drawings = std::exchange(m_drawings, {}), size = m_windowSize, ratio = m_windowRatio, colour = m_windowColour,
         resolution = m_resolution, sigma = m_blurSigma] {
            return backdropPicture(composed(drawings, size, ratio, colour), resolution, sigma);
        });
    // The result is told through a watcher this item owns: it goes with the
    // item, and a blur finishing after that tells nothing. A continuation
    // with the item as its context is looked up and called from the worker
    // thread, which races the item's destruction on this one.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // The blur's failure (memory for a huge window's pixels) comes back
        // here and must not leave the slot: no picture, and the barrier
        // keeps its cover.
        QImage picture;
        try {
            picture = watcher->result();
        } catch (...) {
            static bool told = false;
            if (!std::exchange(told, true))
                qWarning("The backdrop's blur failed; the backdrop stays a plain veil");
            return;
        }
        adopt(generation, std::move(picture));
    });
    watcher->setFuture(blurring);
}

QList<QQuickItem *> WindowSnapshot::drawnUnder() const
{
    QQuickWindow *w = window();
    if (!w)
        return {};
    const auto inDrawingOrder = [](QList<QQuickItem *> children) {
        // By z, the order of the children within the same z.
        std::stable_sort(children.begin(), children.end(),
                         [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
        return children;
    };
    const auto shown = [](const QQuickItem *item) { return item->isVisible() && item->opacity() > 0; };
    QList<QQuickItem *> under;
    QQuickItem *scene = m_without && m_without->parentItem() ? m_without->parentItem() : w->contentItem();
    for (QQuickItem *child : inDrawingOrder(scene->childItems())) {
        if (child != m_without) {
            if (shown(child))
                under << child;
            continue;
        }
        // The layer's child that holds this item: it and whatever the layer
        // draws over it stay out; what lies under it (a sheet below a
        // dialog's backdrop) is in the picture. None of the layer, when this
        // item lies outside it.
        const QQuickItem *own = this;
        while (own && own->parentItem() != m_without)
            own = own->parentItem();
        if (!own || !shown(m_without))
            continue;
        for (QQuickItem *item : inDrawingOrder(m_without->childItems())) {
            if (item == own)
                break;
            if (shown(item))
                under << item;
        }
    }
    return under;
}

bool WindowSnapshot::showPictureOf(WindowSnapshot *other)
{
    if (!other || other == this || other->m_picture.isNull())
        return false;
    adopt(++m_generation, other->m_picture); // shares the pixels, no copy
    return true;
}

void WindowSnapshot::adopt(int generation, QImage picture)
{
    if (generation != m_generation)
        return; // taken again meanwhile
    m_picture = std::move(picture);
    m_pictureDue = true;
    update();
    if (!m_taken) {
        m_taken = true;
        emit takenChanged();
    }
    emit pictureReady();
}

QSGTextureProvider *WindowSnapshot::textureProvider() const
{
    if (!m_provider)
        m_provider = new SnapshotTextureProvider;
    return m_provider;
}

QSGNode *WindowSnapshot::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // The scene graph's thread, with this thread waiting: the picture
    // becomes the provider's texture, drawn over the item.
    auto *provider = static_cast<SnapshotTextureProvider *>(textureProvider());
    bool fresh = false;
    if (m_pictureDue || (!provider->texture() && !m_picture.isNull())) {
        fresh = m_pictureDue;
        m_pictureDue = false;
        QSGTexture *texture = m_picture.isNull() ? nullptr : window()->createTextureFromImage(m_picture);
        provider->setTexture(texture);
        fresh = fresh && texture != nullptr;
    }
    QSGTexture *texture = provider->texture();
    if (!texture || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    auto *node = static_cast<QSGImageNode *>(old);
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(false); // the provider's
    }
    // Pixel for pixel when the picture has the item's size on the screen.
    const QSizeF shown = size() * window()->effectiveDevicePixelRatio();
    const bool exact = qAbs(shown.width() - texture->textureSize().width()) < 0.5
        && qAbs(shown.height() - texture->textureSize().height()) < 0.5;
    node->setFiltering(exact ? QSGTexture::Nearest : QSGTexture::Linear);
    node->setTexture(texture);
    node->setRect(boundingRect());
    node->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
    // Told once this thread runs again, after the swaps of earlier frames
    // (a frame counted from here is this one or a later one).
    if (fresh)
        QMetaObject::invokeMethod(this, &WindowSnapshot::pictureShown, Qt::QueuedConnection);
    return node;
}

void WindowSnapshot::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void WindowSnapshot::releaseResources()
{
    if (!m_provider)
        return;
    // After the next synchronization, not before it: until then the scene
    // graph still holds this item's node, which draws the provider's
    // texture, and the renderer may draw frames of its own meanwhile
    // (animators) without synchronizing.
    if (QQuickWindow *w = window()) {
        w->scheduleRenderJob(new ProviderCleanup(m_provider), QQuickWindow::AfterSynchronizingStage);
        w->update();
    } else
        delete m_provider;
    m_provider = nullptr;
}

} // namespace qv

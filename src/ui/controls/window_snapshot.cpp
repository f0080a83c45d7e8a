#include "ui/controls/window_snapshot.h"

#include <QQuickWindow>
#include <QRunnable>
#include <QSGTexture>
#include <QSGTextureProvider>

#include <memory>

namespace qv {

class SnapshotTextureProvider : public QSGTextureProvider {
public:
    [[nodiscard]] QSGTexture *texture() const override { return m_texture.get(); }
    void setTexture(QSGTexture *texture)
    {
        m_texture.reset(texture);
        emit textureChanged();
    }

private:
    std::unique_ptr<QSGTexture> m_texture;
};

namespace {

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

void WindowSnapshot::take()
{
    QQuickWindow *w = window();
    if (!w)
        return;
    // Transparent rather than hidden: hiding the popups' layer would tell
    // every popup it was hidden.
    const qreal opacity = m_without ? m_without->opacity() : 1;
    if (m_without)
        m_without->setOpacity(0);
    QImage image = w->grabWindow();
    if (m_without)
        m_without->setOpacity(opacity);
    if (image.isNull())
        return;
    if (m_resolution < 1)
        image = image.scaled(qMax(1, qRound(image.width() * m_resolution)), qMax(1, qRound(image.height() * m_resolution)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_image = std::move(image);
    m_imageDue = true;
    update();
    if (!m_taken) {
        m_taken = true;
        emit takenChanged();
    }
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
    // becomes the provider's texture. Nothing is drawn here.
    if (m_imageDue) {
        m_imageDue = false;
        auto *provider = static_cast<SnapshotTextureProvider *>(textureProvider());
        QSGTexture *texture = m_image.isNull() ? nullptr : window()->createTextureFromImage(m_image);
        if (texture)
            texture->setFiltering(QSGTexture::Linear);
        provider->setTexture(texture);
        m_image = QImage();
    }
    delete old;
    return nullptr;
}

void WindowSnapshot::releaseResources()
{
    if (!m_provider)
        return;
    if (QQuickWindow *w = window())
        w->scheduleRenderJob(new ProviderCleanup(m_provider), QQuickWindow::NoStage);
    else
        delete m_provider;
    m_provider = nullptr;
}

} // namespace qv

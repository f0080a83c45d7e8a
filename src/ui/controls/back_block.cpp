/*
 * Derives one flag for each context from a shared list of blocks. Placing, toggling or destroying
 * a block queues a zero-delay update, which scans the list and writes the provider only if the
 * value differs.
 */
#include "ui/controls/back_block.h"

#include "app/state/app_state_providers.h"
#include "app/state/provider_container.h"
#include "ui/controls/context.h"

#include <QList>
#include <QTimer>

namespace qv {

namespace {
// Every block in place (the interface's thread only).
QList<BackBlock *> &placedBlocks()
{
    static QList<BackBlock *> blocks;
    return blocks;
}
} // namespace

BackBlock::BackBlock(QObject *parent) : QObject(parent) {}

BackBlock::~BackBlock()
{
    placedBlocks().removeAll(this);
    if (blocking())
        scheduleUpdate(m_context);
}

void BackBlock::classBegin()
{
    m_context = UiContext::of(this);
}

void BackBlock::componentComplete()
{
    attach(m_context);
}

void BackBlock::attach(UiContext *context)
{
    m_context = context;
    if (!m_placed) {
        m_placed = true;
        placedBlocks().append(this);
    }
    if (blocking())
        scheduleUpdate(m_context);
}

void BackBlock::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
    // blocking() is already false after a switch to inactive, and the provider must be updated
    // then too, so only place and context are tested.
    if (m_placed && m_context)
        scheduleUpdate(m_context);
}

void BackBlock::scheduleUpdate(UiContext *context)
{
    // With the context as the timer's receiver, a context destroyed first cancels the call.
    QTimer::singleShot(0, context, [context] {
        bool any = false;
        for (const BackBlock *block : placedBlocks())
            any = any || (block->blocking() && block->m_context == context);
        auto &c = context->container();
        if (c.read(state::backBlockProvider) != any)
            c.set(state::backBlockProvider, any);
    });
}

} // namespace qv

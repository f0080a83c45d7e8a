#include "app/state/provider_container.h"

#include "model/result.h"

#include <algorithm>

namespace qv {

QString errorText(const std::exception_ptr &error) { return describeFailure(error).message; }

} // namespace qv

namespace qv::state {


Container::~Container()
{
    // Nodes refer to each other by pointer; drop the links before the nodes.
    for (auto &[key, node] : m_nodes) {
        node->dependencies.clear();
        node->dependents.clear();
    }
}

void Container::link(detail::Node *dependent, detail::Node *dependency)
{
    if (std::find(dependent->dependencies.begin(), dependent->dependencies.end(), dependency) ==
        dependent->dependencies.end())
        dependent->dependencies.push_back(dependency);
    if (std::find(dependency->dependents.begin(), dependency->dependents.end(), dependent) ==
        dependency->dependents.end())
        dependency->dependents.push_back(dependent);
}

void Container::unlinkDependencies(detail::Node *node)
{
    const auto deps = std::exchange(node->dependencies, {});
    for (auto *dep : deps) {
        auto &d = dep->dependents;
        d.erase(std::remove(d.begin(), d.end(), node), d.end());
    }
    // Dependencies that are no longer needed go once the recomputation has
    // re-linked the ones still used (see disposeIfUnused callers).
}

void Container::changed(detail::Node &node)
{
    // Listeners first, then derived values; a derived value that comes out
    // equal stops the wave there.
    const auto listeners = node.listeners;
    for (const auto &[id, l] : listeners)
        l();
    std::vector<std::pair<const void *, detail::Node *>> dependents;
    for (auto *d : node.dependents)
        dependents.emplace_back(d->key, d);
    for (const auto &[key, dependent] : dependents) {
        // A listener or an earlier recomputation may have disposed it.
        const auto it = m_nodes.find(key);
        if (it == m_nodes.end() || it->second.get() != dependent)
            continue;
        const auto before = dependent->dependencies;
        const bool differs = dependent->recompute(*this);
        for (auto *old : before)
            disposeIfUnused(old);
        if (differs)
            changed(*dependent);
    }
}

void Container::removeListener(const void *key, quint64 id)
{
    auto it = m_nodes.find(key);
    if (it == m_nodes.end())
        return;
    it->second->listeners.erase(id);
    disposeIfUnused(it->second.get());
}

void Container::disposeIfUnused(detail::Node *node)
{
    if (node->lifetime == Lifetime::keepAlive || !node->listeners.empty() || !node->dependents.empty())
        return;
    auto it = m_nodes.find(node->key);
    if (it == m_nodes.end() || it->second.get() != node)
        return;
    const auto deps = std::exchange(node->dependencies, {});
    for (auto *dep : deps) {
        auto &d = dep->dependents;
        d.erase(std::remove(d.begin(), d.end(), node), d.end());
    }
    m_nodes.erase(it);
    for (auto *dep : deps)
        disposeIfUnused(dep);
}

} // namespace qv::state

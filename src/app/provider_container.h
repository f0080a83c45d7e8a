#pragma once
// A small reactive state container: named providers whose values live in one
// container, derived providers that recompute when what they watch changes
// (and wake nobody when the new value equals the old), families keyed by a
// value, keep-alive versus dispose-when-unwatched, start-up overrides and
// scoped providers that only exist where they are overridden.
//
//   inline const StateProvider<int> counterProvider{"counterProvider", [] { return 0; }};
//   inline const ComputedProvider<bool> isEvenProvider{"isEvenProvider",
//       [](Ref &ref) { return ref.watch(counterProvider) % 2 == 0; }};
//   container.set(counterProvider, 3);
//   auto sub = container.listen(isEvenProvider, [](const bool &even) { ... });
//
// Everything runs on the UI thread.

#include "model/record.h"

#include <QString>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace qv::state {

class Container;
class Ref;

enum class Lifetime { keepAlive, autoDispose };

// Reading a scoped provider that was not overridden.
class ProviderError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace detail {

struct Node {
    virtual ~Node() = default;
    QString name;
    Lifetime lifetime = Lifetime::autoDispose;
    std::vector<Node *> dependencies;
    std::vector<Node *> dependents;
    std::map<quint64, std::function<void()>> listeners;
    const void *key = nullptr;
    // Recomputes a derived value; true when it changed.
    virtual bool recompute(Container &) { return false; }
};

template <class T>
struct ValueNode : Node {
    std::optional<T> value;
    std::function<T(Ref &)> compute; // empty for plain state
    bool recompute(Container &c) override;
};

} // namespace detail

// The identity of a provider is its descriptor object (or, for a family
// member, the family and its argument).
template <class T>
class StateProvider {
public:
    StateProvider(QString name, std::function<T()> initial, Lifetime lifetime = Lifetime::keepAlive)
        : m_name(std::move(name)), m_initial(std::move(initial)), m_lifetime(lifetime)
    {
    }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] T initial() const { return m_initial(); }
    [[nodiscard]] Lifetime lifetime() const { return m_lifetime; }
    [[nodiscard]] const void *key() const { return this; }

private:
    QString m_name;
    std::function<T()> m_initial;
    Lifetime m_lifetime;
};

template <class T>
class ComputedProvider {
public:
    ComputedProvider(QString name, std::function<T(Ref &)> compute, Lifetime lifetime = Lifetime::autoDispose)
        : m_name(std::move(name)), m_compute(std::move(compute)), m_lifetime(lifetime)
    {
    }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const std::function<T(Ref &)> &compute() const { return m_compute; }
    [[nodiscard]] Lifetime lifetime() const { return m_lifetime; }
    [[nodiscard]] const void *key() const { return this; }

private:
    QString m_name;
    std::function<T(Ref &)> m_compute;
    Lifetime m_lifetime;
};

// A provider that exists only where it is overridden; reading it anywhere
// else fails with its initialisation message.
template <class T>
class ScopedProvider : public StateProvider<T> {
public:
    ScopedProvider(QString name, QString initMessage)
        : StateProvider<T>(std::move(name), [message = std::move(initMessage)]() -> T {
              throw ProviderError(message.toStdString());
          }, Lifetime::autoDispose)
    {
    }
};

// Family members are the same provider when their arguments are equal.
template <class Arg, class Member>
class Family {
public:
    Family(QString name, std::function<Member(const QString &memberName, const Arg &)> make)
        : m_name(std::move(name)), m_make(std::move(make))
    {
    }
    const Member &operator()(const Arg &arg) const
    {
        for (const auto &[a, m] : m_members)
            if (a == arg)
                return *m;
        QString text;
        if constexpr (requires { Codec<Arg>::text(arg); })
            text = Codec<Arg>::text(arg);
        else
            text = QString::number(qulonglong(m_members.size()));
        m_members.emplace_back(arg, std::make_unique<Member>(m_make(m_name + u'(' + text + u')', arg)));
        return *m_members.back().second;
    }
    [[nodiscard]] const QString &name() const { return m_name; }

private:
    QString m_name;
    std::function<Member(const QString &, const Arg &)> m_make;
    mutable std::vector<std::pair<Arg, std::unique_ptr<Member>>> m_members;
};

// Handed to a computation: watching records a dependency.
class Ref {
public:
    Ref(Container &container, detail::Node *node) : m_container(container), m_node(node) {}
    template <class P>
    auto watch(const P &provider) -> const decltype(provider.initial()) &;
    template <class T>
    const T &watch(const ComputedProvider<T> &provider);
    [[nodiscard]] Container &container() { return m_container; }

private:
    Container &m_container;
    detail::Node *m_node;
};

template <class P>
struct ProviderValue;
template <class T>
struct ProviderValue<StateProvider<T>> {
    using type = T;
};
template <class T>
struct ProviderValue<ScopedProvider<T>> {
    using type = T;
};
template <class T>
struct ProviderValue<ComputedProvider<T>> {
    using type = T;
};

// Cancels its listener when destroyed.
class Subscription {
public:
    Subscription() = default;
    Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&o) noexcept : m_cancel(std::exchange(o.m_cancel, {})) {}
    Subscription &operator=(Subscription &&o) noexcept
    {
        cancel();
        m_cancel = std::exchange(o.m_cancel, {});
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }

private:
    std::function<void()> m_cancel;
};

class Container {
public:
    Container() = default;
    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;

    // Installs the value a state provider starts with (start-up overrides,
    // scoped providers). Must come before the provider is first read.
    template <class T>
    void overrideWith(const StateProvider<T> &provider, T value)
    {
        m_overrides[provider.key()] = std::make_shared<T>(std::move(value));
    }

    template <class T>
    const T &read(const StateProvider<T> &provider)
    {
        return *stateNode(provider).value;
    }
    // A derived value read once is not kept: nobody would keep it current.
    template <class T>
    T read(const ComputedProvider<T> &provider)
    {
        auto &node = computedNode(provider);
        T value = *node.value;
        disposeIfUnused(&node);
        return value;
    }

    // Replaces the value; equal values notify nobody.
    template <class T>
    void set(const StateProvider<T> &provider, T value)
    {
        auto &node = stateNode(provider);
        if (node.value && *node.value == value)
            return;
        node.value = std::move(value);
        changed(node);
    }
    // Stores f(current) only when it differs from the current value.
    template <class T, class F>
    void updateIfChanged(const StateProvider<T> &provider, F &&f)
    {
        set(provider, T(f(read(provider))));
    }

    // Calls `listener` with each new value (not with the current one).
    template <class P, class F>
    [[nodiscard]] Subscription listen(const P &provider, F listener)
    {
        detail::Node *node = nodeFor(provider);
        using T = typename ProviderValue<P>::type;
        auto *typed = static_cast<detail::ValueNode<T> *>(node);
        const quint64 id = ++m_nextListener;
        node->listeners.emplace(id, [typed, listener]() { listener(*typed->value); });
        return Subscription([this, key = node->key, id] { removeListener(key, id); });
    }

    [[nodiscard]] bool isAlive(const void *providerKey) const { return m_nodes.count(providerKey) != 0; }
    template <class P>
    [[nodiscard]] bool isAlive(const P &provider) const { return isAlive(provider.key()); }
    // How often computations ran (for tests of needless recomputation).
    [[nodiscard]] quint64 computeCount() const { return m_computeCount; }

private:
    friend class Ref;
    template <class T>
    friend struct detail::ValueNode;

    template <class T>
    detail::ValueNode<T> &stateNode(const StateProvider<T> &provider)
    {
        if (auto it = m_nodes.find(provider.key()); it != m_nodes.end())
            return static_cast<detail::ValueNode<T> &>(*it->second);
        // The start value first: a scoped provider without override throws
        // here, before any node exists.
        const auto o = m_overrides.find(provider.key());
        T start = o != m_overrides.end() ? *std::any_cast<std::shared_ptr<T>>(o->second) : provider.initial();
        auto &node = addNode<T>(provider);
        node.value = std::move(start);
        return node;
    }

    template <class T>
    detail::ValueNode<T> &computedNode(const ComputedProvider<T> &provider)
    {
        if (auto it = m_nodes.find(provider.key()); it != m_nodes.end())
            return static_cast<detail::ValueNode<T> &>(*it->second);
        auto &node = addNode<T>(provider);
        node.compute = provider.compute();
        try {
            node.recompute(*this);
        } catch (...) {
            // A computation that fails leaves no half-made node behind.
            unlinkDependencies(&node);
            m_nodes.erase(provider.key());
            throw;
        }
        return node;
    }

    template <class T, class P>
    detail::ValueNode<T> &addNode(const P &provider)
    {
        auto node = std::make_unique<detail::ValueNode<T>>();
        node->name = provider.name();
        node->lifetime = provider.lifetime();
        node->key = provider.key();
        auto &ref = *node;
        m_nodes.emplace(provider.key(), std::move(node));
        return ref;
    }

    template <class T>
    detail::Node *nodeFor(const StateProvider<T> &p) { return &stateNode(p); }
    template <class T>
    detail::Node *nodeFor(const ComputedProvider<T> &p) { return &computedNode(p); }

    void changed(detail::Node &node);
    void removeListener(const void *key, quint64 id);
    void disposeIfUnused(detail::Node *node);
    void link(detail::Node *dependent, detail::Node *dependency);
    void unlinkDependencies(detail::Node *node);

    std::unordered_map<const void *, std::unique_ptr<detail::Node>> m_nodes;
    std::unordered_map<const void *, std::any> m_overrides;
    quint64 m_nextListener = 0;
    quint64 m_computeCount = 0;
};

template <class T>
bool detail::ValueNode<T>::recompute(Container &c)
{
    if (!compute)
        return false;
    c.unlinkDependencies(this);
    Ref ref(c, this);
    ++c.m_computeCount;
    T next = compute(ref);
    if (value && *value == next)
        return false;
    value = std::move(next);
    return true;
}

template <class P>
auto Ref::watch(const P &provider) -> const decltype(provider.initial()) &
{
    auto &node = m_container.stateNode(provider);
    m_container.link(m_node, &node);
    return *node.value;
}

template <class T>
const T &Ref::watch(const ComputedProvider<T> &provider)
{
    auto &node = m_container.computedNode(provider);
    m_container.link(m_node, &node);
    return *node.value;
}

} // namespace qv::state

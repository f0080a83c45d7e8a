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

#include "model/one_shot.h"
#include "model/record.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QString>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace qv {
// Turns a caught failure into the text people see.
QString errorText(const std::exception_ptr &error);
} // namespace qv

namespace qv::state {

class Container;
class Ref;

enum class Lifetime { keepAlive, autoDispose };

// Reading a scoped provider that was not overridden.
class ProviderError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The state of an asynchronous provider: loading, a loaded value, or a
// failure. A failure keeps the last loaded value, so readers that only need
// a list keep showing it.
template <class T>
struct AsyncValue {
    bool loading = true;
    std::optional<T> value;
    std::optional<QString> error;

    static AsyncValue data(T v) { return AsyncValue{false, std::move(v), std::nullopt}; }
    static AsyncValue failure(QString message, std::optional<T> previous = std::nullopt)
    {
        return AsyncValue{false, std::move(previous), std::move(message)};
    }
    [[nodiscard]] bool hasValue() const { return value.has_value(); }
    // The loaded value, or `fallback` (the empty list) while there is none.
    [[nodiscard]] T valueOr(T fallback = T{}) const { return value ? *value : std::move(fallback); }
    bool operator==(const AsyncValue &) const = default;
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
    // A family member's descriptor, kept while its node exists (the key is
    // its address, which must not pass to another member meanwhile).
    std::shared_ptr<const void> owner;
    // Recomputes a derived value; true when it changed.
    virtual bool recompute(Container &) { return false; }
};

template <class T>
struct ValueNode : Node {
    std::optional<T> value;
    std::function<T(Ref &)> compute; // empty for plain state
    bool recompute(Container &c) override;
};

// The synchronous part of an asynchronous provider watches its inputs and
// hands back the job that produces the value.
template <class T>
using AsyncJob = std::function<QCoro::Task<T>()>;

template <class T>
struct AsyncNode : ValueNode<AsyncValue<T>> {
    std::function<AsyncJob<T>(Ref &)> start;
    quint64 generation = 0;
    bool recompute(Container &c) override;
};

} // namespace detail

// A family member's descriptor is owned by its family; whoever must keep
// it (a container node, a pending write) takes its owner.
class FamilyMemberOwner {
public:
    [[nodiscard]] std::shared_ptr<const void> owner() const { return m_owner.lock(); }
    void setOwner(const std::shared_ptr<const void> &owner) const { m_owner = owner; }

private:
    mutable std::weak_ptr<const void> m_owner;
};

// The identity of a provider is its descriptor object (or, for a family
// member, the family and its argument).
template <class T>
class StateProvider : public FamilyMemberOwner {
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
class ComputedProvider : public FamilyMemberOwner {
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

// A derived value that takes time (a database read, a core request): the
// synchronous part watches inputs and returns the job; the value is loading
// until the newest job has finished. A job overtaken by a newer one, or
// finishing after nobody watches any more, is dropped.
template <class T>
class AsyncProvider : public FamilyMemberOwner {
public:
    AsyncProvider(QString name, std::function<detail::AsyncJob<T>(Ref &)> start,
                  Lifetime lifetime = Lifetime::autoDispose)
        : m_name(std::move(name)), m_start(std::move(start)), m_lifetime(lifetime)
    {
    }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const std::function<detail::AsyncJob<T>(Ref &)> &start() const { return m_start; }
    [[nodiscard]] Lifetime lifetime() const { return m_lifetime; }
    [[nodiscard]] const void *key() const { return this; }

private:
    QString m_name;
    std::function<detail::AsyncJob<T>(Ref &)> m_start;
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
// A member lives while a container has a node of it (or someone else took
// its owner); of the others only the newest few are kept (a caller may
// hold a member it took a moment ago, as in `f(family(a), family(b))`), so
// a family keyed by, say, search texts holds the members in use, not one
// per text ever typed. A member made again later starts afresh, as a
// disposed provider does anyway.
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
        dropUnused();
        QString text;
        if constexpr (requires { Codec<Arg>::text(arg); })
            text = Codec<Arg>::text(arg);
        else
            text = QString::number(m_made);
        ++m_made;
        auto member = std::make_shared<Member>(m_make(m_name + u'(' + text + u')', arg));
        member->setOwner(member);
        m_members.emplace_back(arg, std::move(member));
        return *m_members.back().second;
    }
    [[nodiscard]] const QString &name() const { return m_name; }
    // The members held now.
    [[nodiscard]] size_t size() const { return m_members.size(); }
    // How many members nobody holds are kept.
    static constexpr size_t kSpareMembers = 8;

private:
    void dropUnused() const
    {
        size_t unused = 0;
        for (const auto &entry : m_members)
            unused += entry.second.use_count() == 1 ? 1 : 0;
        // The oldest go first; the list is in the order the members were made.
        for (auto it = m_members.begin(); unused >= kSpareMembers && it != m_members.end();) {
            if (it->second.use_count() == 1) {
                it = m_members.erase(it);
                --unused;
            } else {
                ++it;
            }
        }
    }

    QString m_name;
    std::function<Member(const QString &, const Arg &)> m_make;
    mutable std::vector<std::pair<Arg, std::shared_ptr<Member>>> m_members;
    mutable qulonglong m_made = 0;
};

// Handed to a computation: watching records a dependency.
class Ref {
public:
    Ref(Container &container, detail::Node *node) : m_container(container), m_node(node) {}
    template <class P>
    auto watch(const P &provider) -> const decltype(provider.initial()) &;
    template <class T>
    const T &watch(const ComputedProvider<T> &provider);
    template <class T>
    const AsyncValue<T> &watch(const AsyncProvider<T> &provider);
    [[nodiscard]] Container &container() { return m_container; }

private:
    Container &m_container;
    detail::Node *m_node;
};

// A family of derived providers, one per argument.
template <class Arg, class T>
Family<Arg, ComputedProvider<T>> computedFamily(const char *name, std::function<T(Ref &, const Arg &)> compute)
{
    return Family<Arg, ComputedProvider<T>>(QString::fromLatin1(name), [compute](const QString &memberName, const Arg &arg) {
        return ComputedProvider<T>(memberName, [compute, arg](Ref &ref) { return compute(ref, arg); });
    });
}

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
template <class T>
struct ProviderValue<AsyncProvider<T>> {
    using type = AsyncValue<T>;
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
    Container() : m_alive(std::make_shared<bool>(true)) {}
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

    // The current state; starts the job when nobody watched it before.
    template <class T>
    AsyncValue<T> read(const AsyncProvider<T> &provider)
    {
        auto &node = asyncNode(provider);
        AsyncValue<T> value = *node.value;
        disposeIfUnused(&node);
        return value;
    }
    // Waits for the provider's next settled value (watching it meanwhile)
    // and answers it, or throws its failure.
    template <class T>
    QCoro::Task<T> future(const AsyncProvider<T> &provider);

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

    // Objects that providers of this container read through (its database
    // providers, its core); set by their owners, none by default.
    template <class S>
    void setService(S *service)
    {
        if (service)
            m_services[std::type_index(typeid(S))] = service;
        else
            m_services.erase(std::type_index(typeid(S)));
    }
    template <class S>
    [[nodiscard]] S *service() const
    {
        const auto it = m_services.find(std::type_index(typeid(S)));
        return it == m_services.end() ? nullptr : static_cast<S *>(it->second);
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
    friend struct detail::AsyncNode;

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
        node->owner = provider.owner();
        auto &ref = *node;
        m_nodes.emplace(provider.key(), std::move(node));
        return ref;
    }

    template <class T>
    detail::AsyncNode<T> &asyncNode(const AsyncProvider<T> &provider)
    {
        if (auto it = m_nodes.find(provider.key()); it != m_nodes.end())
            return static_cast<detail::AsyncNode<T> &>(*it->second);
        auto node = std::make_unique<detail::AsyncNode<T>>();
        node->name = provider.name();
        node->lifetime = provider.lifetime();
        node->key = provider.key();
        node->owner = provider.owner();
        node->start = provider.start();
        auto &ref = *node;
        m_nodes.emplace(provider.key(), std::move(node));
        try {
            ref.recompute(*this);
        } catch (...) {
            unlinkDependencies(&ref);
            m_nodes.erase(provider.key());
            throw;
        }
        return ref;
    }

    // Delivers a finished job on a later turn of the event loop, so that a
    // job which finishes at once never re-enters the wave that started it.
    template <class T>
    void settleLater(const void *key, quint64 generation, AsyncValue<T> result)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive = std::weak_ptr<bool>(m_alive), this, key, generation, result = std::move(result)]() mutable {
                if (alive.expired())
                    return;
                const auto it = m_nodes.find(key);
                if (it == m_nodes.end())
                    return;
                auto *node = static_cast<detail::AsyncNode<T> *>(it->second.get());
                if (node->generation != generation)
                    return;
                if (!result.value && node->value && node->value->value)
                    result.value = node->value->value; // a failure keeps the last value
                if (node->value && *node->value == result)
                    return;
                node->value = std::move(result);
                changed(*node);
            },
            Qt::QueuedConnection);
    }
    template <class T>
    static QCoro::Task<> runAsyncJob(Container *self, std::weak_ptr<bool> alive, const void *key,
                                     quint64 generation, detail::AsyncJob<T> job)
    {
        AsyncValue<T> result;
        try {
            auto task = job();
            T value = co_await std::move(task);
            result = AsyncValue<T>::data(std::move(value));
        } catch (...) {
            result = AsyncValue<T>::failure(errorText(std::current_exception()));
        }
        if (alive.expired())
            co_return;
        self->settleLater<T>(key, generation, std::move(result));
    }

    template <class T>
    detail::Node *nodeFor(const StateProvider<T> &p) { return &stateNode(p); }
    template <class T>
    detail::Node *nodeFor(const AsyncProvider<T> &p) { return &asyncNode(p); }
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
    quint64 m_nextGeneration = 0;
    std::unordered_map<std::type_index, void *> m_services;
    std::shared_ptr<bool> m_alive;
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

template <class T>
bool detail::AsyncNode<T>::recompute(Container &c)
{
    c.unlinkDependencies(this);
    Ref ref(c, this);
    ++c.m_computeCount;
    AsyncJob<T> job = start(ref);
    generation = ++c.m_nextGeneration;
    AsyncValue<T> next{true, this->value ? this->value->value : std::nullopt, std::nullopt};
    auto task = Container::runAsyncJob<T>(&c, c.m_alive, this->key, generation, std::move(job));
    (void)task; // runs on by itself; the result arrives through settleLater
    if (this->value && *this->value == next)
        return false;
    this->value = std::move(next);
    return true;
}

template <class T>
const AsyncValue<T> &Ref::watch(const AsyncProvider<T> &provider)
{
    auto &node = m_container.asyncNode(provider);
    m_container.link(m_node, &node);
    return *node.value;
}

template <class T>
QCoro::Task<T> Container::future(const AsyncProvider<T> &provider)
{
    struct Waiter {
        std::optional<AsyncValue<T>> settled;
        std::shared_ptr<OneShot> done = std::make_shared<OneShot>();
    };
    auto waiter = std::make_shared<Waiter>();
    // Listening first keeps the node (and its running job) alive.
    auto sub = listen(provider, [waiter](const AsyncValue<T> &v) {
        if (!v.loading && !waiter->settled) {
            waiter->settled = v;
            waiter->done->complete();
        }
    });
    const auto &current = *asyncNode(provider).value;
    if (!current.loading) {
        waiter->settled = current;
    } else {
        auto waiting = OneShot::wait(waiter->done);
        co_await std::move(waiting);
    }
    if (waiter->settled->error)
        throw std::runtime_error(waiter->settled->error->toStdString());
    T value = *waiter->settled->value;
    co_return value;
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

#pragma once
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <mutex>
#include <utility>

// Work handed from one thread to another through Qt's own queues (the thread pool's, an event loop's)
// is ordered by locks inside Qt that ThreadSanitizer cannot see. These hand it over under one lock as
// well: the giver holds it while it queues the work, the taker takes it before the work runs or, when
// it never runs (its receiver went first), before the work is destroyed, so the order is plain to the
// tool too. The lock is uncontended and held only while Qt queues.
namespace threadhandoff {

inline std::recursive_mutex& lock()
{
    static std::recursive_mutex m; // recursive: a giver may drop a moved-from piece of work while it holds it
    return m;
}

// The work as it travels: taken under the lock before it runs and before it goes.
template <typename Fn> class Handed {
public:
    explicit Handed(Fn fn) : m_fn(std::move(fn)) {}
    Handed(Handed&&) = default;
    Handed(const Handed&) = default;
    ~Handed() { const std::lock_guard taking(lock()); }
    void operator()()
    {
        {
            const std::lock_guard taking(lock());
        }
        m_fn();
    }

private:
    Fn m_fn;
};

// Runs fn on a thread of pool.
template <typename Fn> void start(QThreadPool& pool, Fn fn)
{
    const std::lock_guard giving(lock());
    pool.start(Handed<Fn>(std::move(fn)));
}

// Runs fn on receiver's thread, from its event loop.
template <typename Fn> void post(QObject* receiver, Fn fn)
{
    const std::lock_guard giving(lock());
    QMetaObject::invokeMethod(receiver, Handed<Fn>(std::move(fn)), Qt::QueuedConnection);
}

} // namespace threadhandoff

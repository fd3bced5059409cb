#pragma once

#include <atomic>
#include <utility>

namespace lyconv
{
/** Base of objects that live in a pool and are handed out again instead of being deleted.
    A reference count of 0 means the object is free in its pool; when the last reference goes,
    `released` runs first and only then does the object become free, so whoever takes it next
    never races with that hook. */
class PoolableObject
{
public:
    PoolableObject() = default;
    virtual ~PoolableObject() = default;

    PoolableObject (const PoolableObject&) = delete;
    PoolableObject& operator= (const PoolableObject&) = delete;

    /** Adds a reference; the caller must already hold one (or own the pool's lock). */
    void incReferenceCount() noexcept { referenceCount.fetch_add (1, std::memory_order_relaxed); }

    /** Drops a reference; the last one runs `released` and frees the object in its pool. */
    void decReferenceCount() noexcept
    {
        int count = referenceCount.load (std::memory_order_acquire);
        for (;;)
        {
            if (count == 1)
            {
                // The only holder: nobody else can add a reference until it reads 0 again.
                released();
                referenceCount.store (0, std::memory_order_release);
                return;
            }

            if (referenceCount.compare_exchange_weak (count, count - 1, std::memory_order_acq_rel))
                return;
        }
    }

    /** Takes a free object (count 0 → 1); false when it is in use. */
    bool tryClaim() noexcept
    {
        int expected = 0;
        return referenceCount.compare_exchange_strong (expected, 1, std::memory_order_acq_rel);
    }

    int getReferenceCount() const noexcept { return referenceCount.load (std::memory_order_acquire); }

protected:
    /** Runs when the last reference is released, before the object becomes free. */
    virtual void released() {}

private:
    std::atomic<int> referenceCount { 0 };
};

/** A counted reference to a pooled object. */
template <class ObjectType>
class PooledPtr
{
public:
    PooledPtr() noexcept = default;
    /** Adopts a reference that was already counted (as `tryClaim` gives one). */
    static PooledPtr adopt (ObjectType* object) noexcept
    {
        PooledPtr p;
        p.object = object;
        return p;
    }

    PooledPtr (const PooledPtr& other) noexcept : object (other.object)
    {
        if (object != nullptr)
            object->incReferenceCount();
    }

    PooledPtr (PooledPtr&& other) noexcept : object (std::exchange (other.object, nullptr)) {}

    PooledPtr& operator= (const PooledPtr& other) noexcept
    {
        PooledPtr copy (other);
        std::swap (object, copy.object);
        return *this;
    }

    PooledPtr& operator= (PooledPtr&& other) noexcept
    {
        PooledPtr moved (std::move (other));
        std::swap (object, moved.object);
        return *this;
    }

    ~PooledPtr() { reset(); }

    void reset() noexcept
    {
        if (auto* o = std::exchange (object, nullptr))
            o->decReferenceCount();
    }

    ObjectType* get() const noexcept { return object; }
    ObjectType* operator->() const noexcept { return object; }
    ObjectType& operator*() const noexcept { return *object; }
    explicit operator bool() const noexcept { return object != nullptr; }

private:
    ObjectType* object = nullptr;
};
} // namespace lyconv

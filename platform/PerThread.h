// An object of each thread's own, made on the thread's first use and destroyed when the thread ends.
#pragma once

#include <memory>
#include <new>

// A slot that holds one pointer for each thread, and deletes it with `destroy` when the thread ends.
class ThreadSlot {
public:
    explicit ThreadSlot(void (*destroy)(void *));
    void *get() const;
    // false where the system has no room for the value: the caller keeps the object.
    bool set(void *value) const;

private:
    unsigned m_key;
};

// What a C++ thread_local object with a destructor gives, but a failure to make it throws std::bad_alloc:
// registering such an object's destructor, on a thread's first use of it, ends the whole program where no
// memory is left, which a run under an address-space limit must survive.
template <class T> class PerThread {
public:
    PerThread() : m_slot([](void *object) { delete static_cast<T *>(object); }) {}

    // This thread's object, made now if it has none (std::bad_alloc where it cannot be).
    T &get()
    {
        if (void *object = m_slot.get()) return *static_cast<T *>(object);
        auto made = std::make_unique<T>();
        if (!m_slot.set(made.get())) throw std::bad_alloc();
        return *made.release();
    }
    // This thread's object is destroyed; the next get() makes another.
    void reset()
    {
        std::unique_ptr<T> held(static_cast<T *>(m_slot.get()));
        m_slot.set(nullptr);
    }

private:
    ThreadSlot m_slot;
};

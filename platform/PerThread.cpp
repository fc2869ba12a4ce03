// pthread keys: their values live in the thread's own descriptor for the first few keys, and a value that
// cannot be stored is told by a return code, not by ending the program.
#include "platform/PerThread.h"

#include <pthread.h>

#include <new>

ThreadSlot::ThreadSlot(void (*destroy)(void *))
{
    pthread_key_t key{};
    // The system has a thousand keys; this program takes a handful.
    if (::pthread_key_create(&key, destroy) != 0) throw std::bad_alloc();
    m_key = key;
}

void *ThreadSlot::get() const
{
    return ::pthread_getspecific(m_key);
}

bool ThreadSlot::set(void *value) const
{
    return ::pthread_setspecific(m_key, value) == 0;
}

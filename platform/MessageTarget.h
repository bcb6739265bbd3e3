#pragma once
#include <cstdint>

// Window messages. A message target stands where a window handle stood: it
// receives (message, wParam, lParam) and delivers them on its own thread in
// posting order. Qt windows implement it by posting an event to themselves;
// tests use a recording target.
class CMessageTarget {
public:
    CMessageTarget();
    virtual ~CMessageTarget();
    CMessageTarget(const CMessageTarget&) = delete;
    CMessageTarget& operator=(const CMessageTarget&) = delete;

    // Queues the message for the target's thread; false when it cannot.
    virtual bool Post(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    // Delivers the message and waits for its result.
    virtual intptr_t Send(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;

protected:
    // A derived class whose destructor must stop delivery before its members
    // go calls this first; the base destructor calls it too.
    void Unregister();

private:
    bool m_registered = true;
};

using HWND = CMessageTarget*;

constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_USER = 0x0400;

// True while the target exists. Safe on any pointer value, including one
// whose target has been destroyed.
bool IsWindow(HWND target);
// False when the target does not exist or refused the message.
bool PostMessage(HWND target, unsigned message, uintptr_t wParam, intptr_t lParam);
// 0 when the target does not exist.
intptr_t SendMessage(HWND target, unsigned message, uintptr_t wParam, intptr_t lParam);

/*
 * Keeps the flag the platform layer raises on an interrupt; watching clears it, and polling reads
 * it through a volatile access.
 */
#include "patchtool/interrupt.h"

#include "patchtool/tool_platform.h"

namespace tool {
namespace {

int32_t gInterrupted = 0;

} // namespace

void watchInterrupts(bool on)
{
    gInterrupted = 0;
    raiseFlagOnInterrupt(on ? &gInterrupted : nullptr);
}

int interruptRequested()
{
    return *static_cast<volatile int32_t*>(&gInterrupted) != 0;
}

} // namespace tool

/*
 * Forwards port reads and writes to one process-wide current bus, held by plain pointer and never
 * deleted here.
 */
#include "platform/ports.h"

namespace vaq::platform {
namespace {
EmptyBus emptyBus;
PortBus* currentBus = &emptyBus;
}  // namespace

void SetPortBus(PortBus* bus) { currentBus = bus ? bus : &emptyBus; }
PortBus& CurrentPortBus() { return *currentBus; }
void PortOut(uint16_t port, uint8_t value) { currentBus->Out(port, value); }
uint8_t PortIn(uint16_t port) { return currentBus->In(port); }

}  // namespace vaq::platform

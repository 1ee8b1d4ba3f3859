/*
 * Asks the kernel for the card's ports on construction and gives them back on destruction; in
 * between, Out and In touch the hardware only when InRange allows it, which needs granted_.
 */
#include "platform/hardware_bus.h"

#include <errno.h>  // program_invocation_short_name

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/terminal_text.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define VAQ_HAVE_PORT_IO 1
#else
#define VAQ_HAVE_PORT_IO 0
#endif

namespace vaq::platform {

HardwareBus::HardwareBus(uint16_t base) : base_(base) {
  char what[96];
#if VAQ_HAVE_PORT_IO
  // The highest base that passes is 0xFFFC, whose four ports end at 0xFFFF; testing this first
  // keeps ioperm from being asked for a range past the 16-bit port space.
  if (base_ <= 0x10000 - kPortCount && ioperm(base_, kPortCount, 1) == 0) {
    granted_ = true;
    return;
  }
  std::snprintf(what, sizeof what, "ioperm(0x%X-0x%X) refused: %s", unsigned{base_},
                unsigned{base_} + kPortCount - 1u, std::strerror(errno));
#else
  std::snprintf(what, sizeof what, "no port I/O on this platform");
#endif
  error_ = what;
  // Named after the program that asked (vaqplay, vaq), as its other messages are.
  ErrorLine("%s: hardware port bus unavailable (%s); no chip will answer",
            program_invocation_short_name, what);
}

HardwareBus::~HardwareBus() {
#if VAQ_HAVE_PORT_IO
  if (granted_) ioperm(base_, kPortCount, 0);
#endif
}

void HardwareBus::Out(uint16_t port, uint8_t value) {
#if VAQ_HAVE_PORT_IO
  // outb takes the value before the port, the reverse of this method's order.
  if (InRange(port)) outb(value, port);
#else
  (void)port;
  (void)value;
#endif
}

uint8_t HardwareBus::In(uint16_t port) {
#if VAQ_HAVE_PORT_IO
  if (InRange(port)) return inb(port);
#else
  (void)port;
#endif
  // Reached without a grant too, matching EmptyBus.
  return 0xFF;
}

}  // namespace vaq::platform

/*
 * Maps output kinds to and from their option names, and reads the SDL driver variable as a kind.
 */
#include "audio/sound_output.h"

#include <cstdlib>

namespace vaq::audio {

std::optional<OutputKind> ParseOutputKind(std::string_view text) {
  if (text == "pipewire") return OutputKind::PipeWire;
  if (text == "pulse") return OutputKind::Pulse;
  if (text == "sdl") return OutputKind::Sdl;
  // Matching is exact, and "auto" also lands here, though OutputKindName gives that text for Auto.
  return std::nullopt;
}

const char* OutputKindName(OutputKind kind) {
  switch (kind) {
    case OutputKind::PipeWire:
      return "pipewire";
    case OutputKind::Pulse:
      return "pulse";
    case OutputKind::Sdl:
      return "sdl";
    default:
      return "auto";
  }
}

OutputKind OutputKindFromEnvironment() {
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (!driver || !*driver) return OutputKind::Auto;
  const std::string_view name(driver);
  if (name == "pipewire") return OutputKind::PipeWire;
  if (name == "pulseaudio") return OutputKind::Pulse;
  // Any other name, such as "alsa", is left for SDL to interpret.
  return OutputKind::Sdl;
}

}  // namespace vaq::audio

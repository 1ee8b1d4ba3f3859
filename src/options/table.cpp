// The table: every option, key and command of vaq and vaqplay, each declared once.
#include <array>
#include <stdexcept>

#include "options/options.h"

namespace vaq::options {
namespace {

using enum ValueKind;
using enum Completion;

// The sound device buffer, as the sound output takes it.
constexpr long kMinBuffer = 64, kMaxBuffer = 8192;

// Parse picks the entries whose program mask has the running program's bit. --repeat, --fade and
// --gain therefore stand twice with masks that do not overlap, each with its own help or range:
// --repeat allows -1 for play but not for render. Within one program a name or letter must stay
// unique. Kinds other than Flag need a value name and a Choice needs its choices, because messages
// are built from them. The default is text only: Parse does not apply it, and an option left out
// is simply absent from Arguments. Min and max count for Integer, Rate and both decimal kinds.
constexpr Option kOptions[] = {
    // name, short, kind, value, default, programs, help, choices, min, max, completion
    {"json", 0, Flag, nullptr, "text", kInfo, "one JSON object per song and line, for scripts",
     nullptr, 0, 0, Nothing},
    {"rate", 0, Rate, "RATE", "48000", kRender,
     "output rate in Hz, 8000 to 384000, or 'native' (the chip's 49716 Hz)",
     "native 44100 48000 96000", 8000, 384000, Words},
    {"format", 0, Choice, "FORMAT", "by OUT's name, else wav", kRender,
     "wav, flac, ogg (Vorbis), opus or mp3 as this libsndfile writes them; it must agree with "
     "OUT's name",
     "wav flac ogg opus mp3", 0, 0, Words},
    {"buffer", 0, Integer, "FRAMES", "by output", kPlay | kVaqplay,
     "sound device buffer, 64 to 8192 frames, rounded up to a power of two; PipeWire 2048, "
     "PulseAudio 4096, SDL2 1024 unless given; smaller wakes the machine more often, and through "
     "SDL2 pauses quicker but may drop out",
     nullptr, kMinBuffer, kMaxBuffer, Nothing},
    {"output", 0, Choice, "pipewire|pulse|sdl",
     "SDL_AUDIODRIVER's choice, else PipeWire, PulseAudio, SDL2", kPlay | kVaqplay,
     "the sound output: PipeWire where its daemon answers, else PulseAudio, else SDL2 (ALSA and "
     "others); "
     "SDL_AUDIODRIVER=pipewire or pulseaudio names our own, any other driver SDL2",
     "pipewire pulse sdl", 0, 0, Words},
    {"dc-filter", 0, Choice, "on|off", "on", kRender | kPlay,
     "the sound card's output stage, a 5 Hz high-pass that takes away the chip's DC offset",
     "on off", 0, 0, Words},
    {"start", 0, Time, "TIME", "0", kRender | kPlay,
     "begin at TIME into the song (seconds or m:ss); the part before is played unheard, so the "
     "rest is exact",
     nullptr, 0, 0, Nothing},
    {"end", 0, Time, "TIME", "the song's end", kRender,
     "stop at TIME (seconds or m:ss), cut without a release tail", nullptr, 0, 0, Nothing},
    {"repeat", 0, Integer, "N", "0", kRender,
     "play the song N more times, the release tail only after the last", nullptr, 0, 1000, Nothing},
    {"repeat", 0, Integer, "N", "0", kPlay, "play each song N more times, -1 for ever", nullptr, -1,
     1000, Nothing},
    {"fade", 0, Decimal, "SECONDS", "0, none", kRender,
     "fade out, linearly in dB, over the last SECONDS before an --end that cuts the song or the "
     "end of the last "
     "--repeat, and stop there; a song that ends by itself keeps its release tail",
     nullptr, 0, 600, Nothing},
    {"fade", 0, Decimal, "SECONDS", "0, none", kPlay,
     "fade out, linearly in dB, over the last SECONDS of the last --repeat, and stop there",
     nullptr, 0, 600, Nothing},
    {"gain", 0, Decimal, "DB", "0", kRender,
     "the level in dB after the output stage, in floating point before the 16-bit rounding; "
     "clipped samples are "
     "counted and reported",
     nullptr, -60, 20, Nothing},
    {"gain", 0, Decimal, "DB", "0", kPlay,
     "the starting volume in dB after the output stage (9 and 0 turn it); --verbose counts clipped "
     "samples",
     nullptr, -60, 20, Nothing},
    {"normalize", 0, OptionalDecimal, "LUFS", "off; -18 when given alone", kRender,
     "the gain that brings the rendering to LUFS of EBU R128 loudness, with a true-peak limiter (5 "
     "ms look-ahead) "
     "only where the gain alone would take the true peak past -1 dBTP; stems take the mix's gain "
     "and limiting (not "
     "with --gain)",
     nullptr, -70, 0, Nothing},
    {"replaygain", 0, Choice, "on|off", "on", kRender,
     "ReplayGain track gain and peak tags in FLAC, Ogg and MP3 files (R128_TRACK_GAIN in Opus), "
     "measured on what is "
     "written",
     "on off", 0, 0, Words},
    {"shuffle", 0, Flag, nullptr, "as listed", kPlay,
     "play the songs in a shuffled order, each once a pass", nullptr, 0, 0, Nothing},
    {"seed", 0, Integer, "N", "a new one", kPlay,
     "the shuffle's seed: the same seed, the same order (--verbose shows the one chosen)", nullptr,
     0, 2147483647, Nothing},
    {"loop-list", 0, Flag, nullptr, "stop at the end", kPlay,
     "play the list again at its end, reshuffled with --shuffle, until stopped", nullptr, 0, 0,
     Nothing},
    {"mute", 0, Tracks, "LIST", "none", kRender | kPlay,
     "leave these tracks out of the chip's mix: numbers as 'vaq info' shows them, such as 1,4,6-9",
     nullptr, 0, 0, Nothing},
    {"solo", 0, Tracks, "LIST", "all heard", kRender | kPlay,
     "leave out every track but these (not with --mute)", nullptr, 0, 0, Nothing},
    {"stems", 0, Text, "DIR", nullptr, kRender,
     "one file per track that sounds into DIR, each as long as the mix: 03-melodic.wav, "
     "00-4-op.wav, "
     "07-percussion.wav",
     nullptr, 0, 0, Folder},
    {nullptr, 'o', Text, "DIR", nullptr, kRender,
     "render every song named or listed into DIR as NAME.EXT", nullptr, 0, 0, Folder},
    {"jobs", 'j', Integer, "N", "the processor count", kRender, "songs rendered at once with -o",
     nullptr, 1, 256, Nothing},
    {"quiet", 'q', Flag, nullptr, "a bar on a terminal", kRender, "no progress bar", nullptr, 0, 0,
     Nothing},
    {"verbose", 0, Flag, nullptr, nullptr, kPlay,
     "print the sound driver, buffer and latency (and the shuffle's seed) at the start, and at the "
     "end the "
     "underruns, the writes the timer queued too late and the samples the volume clipped",
     nullptr, 0, 0, Nothing},
    {"emulated", 0, Flag, nullptr, "this", kVaqplay, "play on the emulated OPL3 card", nullptr, 0,
     0, Nothing},
    {"hardware", 0, Flag, nullptr, nullptr, kVaqplay,
     "write to a real OPL3 card at ports 0x388-0x38B (x86 Linux, needs ioperm: usually root)",
     nullptr, 0, 0, Nothing},
    {"help", 'h', Flag, nullptr, nullptr, kEveryProgram, "show the help and exit", nullptr, 0, 0,
     Nothing},
    {"version", 0, Flag, nullptr, nullptr, kEveryProgram, "show the version and exit", nullptr, 0,
     0, Nothing},
};

// Each entry is a program mask and two texts, with no key code in it; one text may cover several
// keys, such as "n, p". "Left, Right" and "Home" stand once for play and once for vaqplay with
// different words, so a reader of this list must select by program and not by key text alone. A
// change to what a key does needs its words changed here as well.
constexpr Key kKeys[] = {
    {"space", kPlay, "pause or resume"},
    {"n, p", kPlay, "the next or the previous song; n on the last song ends the list"},
    {"q, Ctrl+C", kPlay, "quit"},
    {"Left, Right", kPlay, "5 s back or on"},
    {"Down, Up", kPlay, "30 s back or on"},
    {"Home", kPlay, "back to the start of the song"},
    {"9, 0", kPlay, "the volume 2 dB down or up, as in mpv; the status line shows it"},
    {"m", kPlay, "mute the sound, or turn it back on"},
    {"Shift+0-9", kPlay,
     "mute track 0-9 (the shifted digits of a US layout), or turn it back on; its meter column "
     "shows x"},
    {"Alt+0-9", kPlay, "the same for tracks 10-19"},
    {"u", kPlay, "every track heard again"},
    {"Left, Right", kVaqplay,
     "the song 5 s back or on, on the emulated card (the media controls seek there too)"},
    {"Home", kVaqplay, "back to the start of the song, on the emulated card"},
    {"click a meter column", kVaqplay,
     "mute that track, or turn it back on; a muted column is drawn dimmer"},
    {"Shift+click a meter column", kVaqplay,
     "that track alone, or every track again when it already was"},
    {"rest the pointer on a meter column", kVaqplay,
     "its track's number, kind (melodic, 4-op, percussion) and first instrument"},
    {"mouse wheel over the meter", kVaqplay,
     "the volume 2 dB down or up a notch, as the media controls' Volume sets it (0.0 to 1.0)"},
    {"right-click, Shift+F10, Menu", kVaqplay,
     "the window's menu: Move, Minimize, Close, Load play list, Save play list, Always on Top, "
     "About"},
    {"Escape, Enter", kVaqplay,
     "end at once, without writing the settings (closing the window writes them)"},
    {"media keys", kVaqplay, "play, pause, stop, next and previous through the desktop (MPRIS)"},
};

// One entry for each program, found by CommandOf, which stops at the first match, so a second
// entry for the same program would not be reached. The second text is the name ProgramName puts
// after "vaq". The third holds the arguments without that name, one form a line: render has three,
// separated by line feeds. In the long description a blank line ("\n\n") separates paragraphs, and
// the literals are joined without a space of their own, so each piece must end with one where the
// sentence goes on.
constexpr Command kCommands[] = {
    {kInfo, "info", "SONG.vaq\n--json SONG.vaq ...",
     "describe songs: header, length, tracks, instruments",
     "Describes each SONG: title, rhythm or melodic mode, ticks per beat, initial tempo, the "
     "length of one playback "
     "(m:ss.s), each track (index, kind, event count, length in ticks) and each instrument (index, "
     "type, short and "
     "long name). Title and names are shown as Windows-1252 text.\n\n"
     "With --json, one JSON object per song and line: file, title, mode, tempo, ticksPerBeat, "
     "seconds (the length "
     "of one playback) and tracks, each with its index, kind (off, melodic, 4-op, percussion) and "
     "first instrument "
     "(null when it sets none). A file name that is not UTF-8 is given with each byte that is not "
     "as U+FFFD.\n\n"
     "A file that is not a song or is damaged gives one line on standard error and exit status 1, "
     "after the other "
     "songs.",
     "vaq"},
    {kPlay, "play", "SONG.vaq|LIST.vlq|LIST.m3u ...", "play songs and play lists in the terminal",
     "Plays songs and play lists (the player's own .vlq, or another player's .m3u or .m3u8) "
     "through the sound "
     "output, one after the other, with a status line and a level meter when standard output is a "
     "terminal. An "
     "entry of a list that is not a song is reported in one line and the others play. Started in "
     "the background (vaq play SONG &) it plays without "
     "reading keys or drawing the status line, and leaves the terminal as it is. SDL_AUDIODRIVER "
     "chooses the "
     "sound output as for any SDL program: pipewire and pulseaudio name the player's own outputs, "
     "any other "
     "driver plays through SDL2.",
     "vaq vlq m3u m3u8"},
    {kRender, "render", "SONG.vaq OUT\n--stems DIR SONG.vaq\n-o DIR SONG.vaq|LIST.vlq|LIST.m3u ...",
     "render songs to sound files: one, its tracks, or many",
     "Renders one playback of SONG (from Play to its end, then the release tail) to OUT, as fast "
     "as the processor "
     "allows. OUT '-' writes to standard output as it renders (not to a terminal); an existing OUT "
     "is replaced only "
     "once the whole rendering is in. Every file carries the song's title as its tag.\n\n"
     "With --stems, each track that sounds goes to a file of its own in DIR (created if missing). "
     "With -o, every "
     "song named or listed goes to DIR as NAME.EXT, several at a time; a song that fails is "
     "reported in one line and "
     "the others are still written.",
     "vaq vlq m3u m3u8 wav flac ogg opus mp3"},
    {kVgm, "vgm", "SONG.vaq OUT.vgm", "write the register stream of one playback as VGM",
     "Plays SONG once, from Play to the end of the song, on the emulated OPL3 and writes every "
     "register write as "
     "a VGM 1.51 file (YMF262 at 14318180 Hz, 44100 Hz sample clock, no loop, GD3 tag with the "
     "song's title). A "
     "song with nothing to play gives the writes of Play alone. OUT '-' writes to standard output "
     "(not to a "
     "terminal).",
     "vaq vgm"},
    {kOplRender, "opl-render", "LOG OUT.raw",
     "render an OPL3 register log at the chip's native rate",
     "Renders a register log (one '<sample> <array> <reg> <value>' write per line, '#' comments, "
     "'end <frames>' "
     "last) on the emulated YMF262 from its reset state and writes the frames as raw stereo signed "
     "16-bit "
     "little-endian at the native rate (14318180 / 288 Hz), left then right, no header: the chip's "
     "own output. OUT "
     "'-' writes to standard output (not to a terminal); an existing OUT is replaced only once the "
     "whole log has "
     "been written. A bad log gives one line naming the file and the line.",
     ""},
    {kVaqplay, "vaqplay", "[FILE]", "the window",
     "Plays VAQ songs (.vaq) and play lists (.vlq) on an emulated OPL3 FM chip, in a window with a "
     "play list, six "
     "buttons and a 20-column level meter. FILE is a song or a play list (.vlq, or another "
     "player's .m3u or .m3u8) "
     "to open and play at start; without it the song, play list and song directory of the last run "
     "are brought "
     "back. An argument that begins with '/' is an "
     "absolute path; '--' makes the next argument the file even if it begins with '-'.",
     "vaq vlq m3u m3u8"},
};

}  // namespace

// A view of the static array, not a copy: it costs nothing to call, and a pointer to an entry
// stays valid for the whole run. Parse depends on this when it keeps such pointers in
// Arguments::given. The order is that of the table, and entries of all programs are included, so
// callers filter by the mask.
std::span<const Option> AllOptions() { return kOptions; }
// Keys of both play and vaqplay together, in table order; the caller filters by Key's program
// mask.
std::span<const Key> AllKeys() { return kKeys; }
// Gives a list of the commands without naming them again elsewhere; vaqplay is among them although
// it is not run as a word after "vaq".
std::span<const Command> AllCommands() { return kCommands; }

// Takes exactly one program. The comparison is for equality, unlike the bit test used for options,
// so a combined mask such as kRender | kPlay finds nothing. The reference is to the static table
// and needs no owner.
const Command& CommandOf(Program program) {
  for (const Command& c : kCommands) {
    if (c.program == program) return c;
  }
  // Reached only by a mistake in the calling code, such as a new program without its entry in
  // kCommands, and not by what a user types; hence a logic_error and not a message for the user.
  throw std::logic_error("no such command");
}

// The name as typed in a shell: "vaqplay" is a program of its own, while the others are words
// after "vaq", so kOplRender gives "vaq opl-render". For a program without an entry the exception
// of CommandOf passes through.
std::string ProgramName(Program program) {
  return program == kVaqplay ? std::string("vaqplay")
                             : std::string("vaq ") + CommandOf(program).name;
}

// The form used in messages. The long name is preferred when there is one, so a mistake in -j is
// reported as --jobs; only an option without a long name, such as -o, shows its letter. An entry
// must have at least one of the two, since the letter is used without a check.
std::string Spelling(const Option& option) {
  // The dashes are made a std::string first: adding a char to a plain literal would move a pointer
  // instead of joining text.
  return option.name ? std::string("--") + option.name : std::string("-") + option.shortName;
}

// Meant to follow Spelling directly, so it brings its own separator: "--rate" and " RATE" give
// "--rate RATE", "-o" and " DIR" give "-o DIR".
std::string ValueSuffix(const Option& option) {
  // Flags have a null value name in the table and get no suffix; this test must come before the
  // lines below, which would build a string from that null.
  if (!option.value) return {};
  // getopt_long takes an optional value only when it is attached with '=', so the form shown is
  // "--normalize[=LUFS]". In "--normalize -14" the -14 would be read as an argument of its own.
  if (option.kind == ValueKind::OptionalDecimal) return std::string("[=") + option.value + "]";
  return std::string(" ") + option.value;
}

}  // namespace vaq::options

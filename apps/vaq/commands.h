// The subcommands of the vaq tool. Each takes the arguments after its name and returns
// the process exit code.
#pragma once

namespace vaq::cli {

int Info(int argc, char** argv);       // vaq info SONG.vaq
int OplRender(int argc, char** argv);  // vaq opl-render LOG OUT.raw
int Vgm(int argc, char** argv);        // vaq vgm SONG.vaq OUT.vgm
int Render(int argc, char** argv);     // vaq render SONG.vaq OUT.wav
int Play(int argc, char** argv);       // vaq play SONG.vaq|LIST.vlq ...

}  // namespace vaq::cli

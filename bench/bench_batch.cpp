// vaq render -o with several workers: the demo songs and the test songs, four times over,
// into a folder on 1, 2 and 4 workers, wall time (the scaling: 4 workers at least 3 times
// faster than 1 on a machine with 4 free cores).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> Songs() {
  std::vector<std::string> songs;
  for (int copy = 0; copy < 4; ++copy) {
    for (const char* dir : {VAQ_DEMO_DIR, VAQ_TEST_SONG_DIR}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".vaq" && name.rfind("damaged_", 0) != 0)
          songs.push_back(entry.path().string());
      }
    }
  }
  return songs;
}

void RenderBatch(benchmark::State& state) {
  const std::string out = std::filesystem::temp_directory_path() / "vaq_bench_batch";
  const std::vector<std::string> songs = Songs();
  std::vector<std::string> args = {
      VAQ_TOOL, "render", "--quiet", "-j", std::to_string(state.range(0)), "-o", out};
  args.insert(args.end(), songs.begin(), songs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    std::filesystem::remove_all(out);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, VAQ_TOOL, nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vaq render failed");
      return;
    }
  }
  std::filesystem::remove_all(out);
  state.counters["songs"] = static_cast<double>(songs.size());
}

}  // namespace

BENCHMARK(RenderBatch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

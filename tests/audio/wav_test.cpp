// wav_test.cpp: the WAV export of one cycle: its header, the samples of the second revolution
// against the square-tone formula, what it does to the live board and its chips, the paths it
// cannot write, and the file as sox reads it. Each test runs in a fresh temporary directory.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "audio_fixture.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> sync_fails{false};  // fsync fails as a disk that cannot take the data would
std::atomic<int> syncs{0};            // fsync calls made while it fails

}  // namespace

// Stands in front of the C library's fsync for the whole test program (the export's code is
// linked into it): the C library's own unless sync_fails is set.
extern "C" int fsync(int fd) {
  if (sync_fails.load()) {
    syncs.fetch_add(1);
    errno = EIO;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace {

// The square tone of note 0 (half period 101 samples) as output sample e of its voice.
int16_t tone_at(int e) {
  double sign = e % 202 < 101 ? -1.0 : 1.0;
  return out_of(static_cast<double>(5000 - e) / 5000 * sign * 0.1);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t u16_at(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The samples after the 44-byte header.
std::vector<int16_t> samples_of(const std::string& bytes) {
  std::vector<int16_t> out;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2)
    out.push_back(static_cast<int16_t>(u16_at(bytes, at)));
  return out;
}

// Every name in dir.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The standard output of a shell command.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

class WavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orbiloom-wav-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ticks.store(55);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    mainCircle.tempo.store(0.4);
    mainCircle.paused = false;
    mainCircle.pause_toggle.store(false);
  }

  // Exports mainCircle at `tempo` and returns the file's bytes.
  std::string export_at(double tempo, const std::string& name = "out.wav") {
    mainCircle.tempo.store(tempo);
    wav_write((dir_ / name).c_str());
    return read_file(dir_ / name);
  }

  fs::path dir_;
};

TEST_F(WavTest, HeaderDescribesOneCycleOfMono16BitSound) {
  struct Case {
    double tempo;
    uint32_t samples;
  };
  const Case cases[] = {{0.4, 200000}, {1.0, 500000}, {0.000002, 1},
                        // Shorter than one sample: the bare header.
                        {0.0000019, 0}, {0.0, 0}, {-3.0, 0},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& k : cases) {
    std::string bytes = export_at(k.tempo);
    ASSERT_EQ(bytes.size(), 44 + 2 * k.samples) << k.tempo;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 2 * k.samples + 36) << k.tempo;
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 1u);  // PCM
    EXPECT_EQ(u16_at(bytes, 22), 1u);  // mono
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    EXPECT_EQ(u32_at(bytes, 28), 88200u);
    EXPECT_EQ(u16_at(bytes, 32), 2u);
    EXPECT_EQ(u16_at(bytes, 34), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 2 * k.samples) << k.tempo;
  }
}

TEST_F(WavTest, CycleTooLongToRenderWritesNothing) {
  const double tempos[] = {wav_max_cycle / 500000.0 + 0.000002, 1e9,
                           std::numeric_limits<double>::infinity()};
  for (double tempo : tempos) {
    export_at(tempo);
    EXPECT_TRUE(fs::is_empty(dir_)) << tempo;
  }
}

TEST_F(WavTest, EmptyBoardIsSilence) {
  std::vector<int16_t> samples = samples_of(export_at(0.4));
  ASSERT_EQ(samples.size(), 200000u);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
}

TEST_F(WavTest, ChipAtTheTopSoundsFromTheFirstSample) {
  test_chip ch(mainCircle, 1, 0.75);
  std::vector<int16_t> samples = samples_of(export_at(0.4));
  ASSERT_EQ(samples.size(), 200000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(samples[i], tone_at(i)) << i;
  for (size_t i = 5000; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
  EXPECT_EQ(ch.record.struck.load(), 55);
}

TEST_F(WavTest, ToneCutAtTheEndRingsInAtTheStart) {
  // 0.74 is reached 0.99 of a revolution after the top: 2000 samples before the end.
  test_chip ch(mainCircle, 1, 0.74);
  std::vector<int16_t> samples = samples_of(export_at(0.4));
  ASSERT_EQ(samples.size(), 200000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(samples[i], tone_at(2000 + i)) << i;
  for (int i = 3000; i < 198000; ++i) ASSERT_EQ(samples[i], 0) << i;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(samples[198000 + i], tone_at(i)) << i;
}

TEST_F(WavTest, StoppedLiveBoardStillExportsTheRunningCycle) {
  test_chip ch(mainCircle, 1, 0.75);
  std::string running = export_at(0.4, "running.wav");
  mainCircle.paused = true;
  mainCircle.pause_toggle.store(true);  // a click on the hub the live board has yet to take
  EXPECT_EQ(export_at(0.4, "stopped.wav"), running);
  EXPECT_TRUE(mainCircle.paused);
  EXPECT_TRUE(mainCircle.pause_toggle.load());
}

TEST_F(WavTest, NoStopStartClickInTheFile) {
  // A cycle of 2000 samples: a click (4000 samples) made at the start of the render would
  // still sound in the kept revolution.
  mainCircle.paused = true;
  mainCircle.pause_toggle.store(true);
  std::vector<int16_t> samples = samples_of(export_at(0.004));
  ASSERT_EQ(samples.size(), 2000u);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0) << i;
}

TEST_F(WavTest, ExportTakesAPendingPlayNow) {
  test_chip ch(mainCircle, 1, 0.3);
  ch.record.feedback.store(true);
  // The play-now strike lands at the start of the dropped revolution.
  std::vector<int16_t> samples = samples_of(export_at(0.4));
  EXPECT_FALSE(ch.record.feedback.load());
  // The live board, with its arm far from the chip, no longer plays it.
  mainCircle.time.store(0.5);
  for (int16_t s : render(mainCircle, 256)) ASSERT_EQ(s, 0);
  // The export's own strike of the chip is in the file, 0.55 of a revolution in.
  EXPECT_EQ(samples[110000], tone_at(0));
}

TEST_F(WavTest, ExportLeavesTheLiveBoardAsItWas) {
  test_chip a(mainCircle, 1, 0.2), b(mainCircle, 2, 0.9, 7);
  mainCircle.time.store(3.25);
  mainCircle.gain.store(2.0);
  export_at(0.4);
  EXPECT_EQ(mainCircle.chips.size(), 2u);
  EXPECT_EQ(mainCircle.chips.at(1), a.body);
  EXPECT_EQ(mainCircle.chips.at(2), b.body);
  EXPECT_EQ(mainCircle.time.load(), 3.25);
  EXPECT_EQ(mainCircle.gain.load(), 2.0);
  EXPECT_EQ(mainCircle.voices, nullptr);
  mainCircle.gain.store(1.0);
}

TEST_F(WavTest, GainOfTheLiveBoardAppliesToTheFile) {
  test_chip ch(mainCircle, 1, 0.75);
  mainCircle.gain.store(3.0);
  std::vector<int16_t> samples = samples_of(export_at(0.4));
  mainCircle.gain.store(1.0);
  EXPECT_EQ(samples[0], out_of(-0.1 * 3.0));
}

TEST_F(WavTest, PathThatCannotBeWrittenLeavesNoFile) {
  fs::create_directory(dir_ / "taken.wav");
  std::ofstream(dir_ / "plain") << "x";
  const char* names[] = {"taken.wav", "missing/out.wav", "plain/out.wav", ""};
  test_chip ch(mainCircle, 1, 0.3);
  for (const char* name : names) {
    mainCircle.tempo.store(0.01);
    wav_write((dir_ / name).c_str());
    EXPECT_EQ(listing(dir_), (std::set<std::string>{"taken.wav", "plain"})) << name;
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.wav")) << name;
    EXPECT_EQ(read_file(dir_ / "plain"), "x") << name;
  }
  wav_write(nullptr);
  wav_write("");
  EXPECT_EQ(listing(dir_), (std::set<std::string>{"taken.wav", "plain"}));
}

TEST_F(WavTest, FileThatCannotBeCreatedKeepsItsPlayNowFlag) {
  test_chip ch(mainCircle, 1, 0.3);
  ch.record.feedback.store(true);
  mainCircle.tempo.store(0.01);
  wav_write((dir_ / "missing" / "out.wav").c_str());
  EXPECT_TRUE(ch.record.feedback.load());
}

// A write that fails part way (a file size limit, as a full disk would make it) or a sync to
// the disk that fails: the old file stays as it was and no temporary is left beside it.
TEST_F(WavTest, FailedWriteOrSyncLeavesTheOldFileAndNoTemporary) {
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const struct {
    const char* what;
    std::function<void()> fail, heal;
  } cases[] = {
      {"a write beyond the size limit",
       [&] {
         rlimit small = old_limit;
         small.rlim_cur = 4096;
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
       },
       [&] { setrlimit(RLIMIT_FSIZE, &old_limit); }},
      {"a failing sync", [] { sync_fails.store(true); }, [] { sync_fails.store(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ / "out.wav") << "old";
    mainCircle.tempo.store(0.4);
    c.fail();
    wav_write((dir_ / "out.wav").c_str());
    c.heal();
    EXPECT_EQ(listing(dir_), std::set<std::string>{"out.wav"});
    EXPECT_EQ(read_file(dir_ / "out.wav"), "old");
  }
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(syncs.load(), 1);  // the export asked for its sync, and only once
}

TEST_F(WavTest, ExistingFileIsReplacedWhole) {
  std::ofstream(dir_ / "out.wav") << std::string(900000, 'z');
  std::string bytes = export_at(0.4);
  EXPECT_EQ(bytes.size(), 400044u);
  EXPECT_EQ(listing(dir_), std::set<std::string>{"out.wav"});
}

TEST_F(WavTest, PercentInTheNameIsTakenLiterally) {
  const std::string name = "out%d%s%n%%.wav";
  EXPECT_EQ(export_at(0.01, name).size(), 44u + 2 * 5000);
  EXPECT_EQ(listing(dir_), std::set<std::string>{name});
}

TEST_F(WavTest, NameAtTheLongestAFileCanHaveIsWritten) {
  const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes
  EXPECT_EQ(export_at(0.01, name).size(), 44u + 2 * 5000);
  EXPECT_EQ(listing(dir_), std::set<std::string>{name});
}

TEST_F(WavTest, SoxReadsOneCycleOfMono16BitPcm) {
  ASSERT_EQ(std::system("command -v soxi >/dev/null && command -v sox >/dev/null"), 0)
      << "sox is needed (Debian package sox)";
  struct Case {
    double tempo;
    const char* samples;
    double seconds;
  };
  const Case cases[] = {{0.4, "200000", 200000 / 44100.0}, {1.0, "500000", 500000 / 44100.0}};
  test_chip ch(mainCircle, 1, 0.75);
  for (const Case& k : cases) {
    export_at(k.tempo);
    const std::string file = "'" + (dir_ / "out.wav").string() + "'";
    EXPECT_EQ(run("soxi -t " + file), "wav\n");
    EXPECT_EQ(run("soxi -r " + file), "44100\n");
    EXPECT_EQ(run("soxi -c " + file), "1\n");
    EXPECT_EQ(run("soxi -b " + file), "16\n");
    EXPECT_EQ(run("soxi -e " + file), "Signed Integer PCM\n");
    EXPECT_EQ(run("soxi -s " + file), std::string(k.samples) + "\n");
    EXPECT_NEAR(std::stod(run("sox --i -D " + file)), k.seconds, 0.0000005) << k.tempo;
  }
}

}  // namespace

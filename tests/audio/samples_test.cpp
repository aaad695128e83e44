// samples_test.cpp: the sample loaders and the sample cache over files made in a private
// working directory (and, for the resource fallback, one file among the built resources).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "board/address_limit.h"
#include "graphics/graphics.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

std::string le16(int v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

std::string values16(const std::vector<int>& values) {
  std::string bytes;
  for (int v : values) bytes += le16(v);
  return bytes;
}

// One RIFF chunk: id, size, payload, and the pad byte after an odd payload.
std::string chunk(const std::string& id, const std::string& payload) {
  return id + le32(payload.size()) + payload + (payload.size() % 2 ? std::string(1, '\0') : "");
}

std::string fmt_chunk(int channels) {
  return chunk("fmt ", le16(1) + le16(channels) + le32(44100) + le32(88200 * channels) +
                           le16(2 * channels) + le16(16));
}

std::string riff(const std::string& chunks) {
  return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<double> loaded(const double* data, int count) {
  return data ? std::vector<double>(data, data + count) : std::vector<double>{};
}

std::vector<double> scaled(const std::vector<int>& values) {
  std::vector<double> out;
  for (int v : values) out.push_back(v / 32767.0);
  return out;
}

// Each test runs in a fresh temporary working directory.
class SamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    char pattern[] = "/tmp/orbiloom-samples-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }

  // wav_load of bytes written to a file; count starts at -7 to see whether it is stored.
  std::vector<double> wav(const std::string& bytes, int* count) {
    write_file("t.wav", bytes);
    *count = -7;
    double* data = wav_load("t.wav", count, false, 1.0);
    std::vector<double> v = loaded(data, *count);
    if (data) {
      EXPECT_EQ(v.size(), static_cast<size_t>(*count));
    }
    null_ = data == nullptr;
    delete[] data;
    return v;
  }

  fs::path old_dir_, dir_;
  bool null_ = false;
};

TEST_F(SamplesTest, WavChunkWalkFindsDataPastOddChunks) {
  int count;
  std::vector<double> v =
      wav(riff(fmt_chunk(1) + chunk("LIST", std::string(27, 'z')) +
               chunk("data", values16({1000, -1000, 32767}))),
          &count);
  EXPECT_FALSE(null_);
  EXPECT_EQ(v, scaled({1000, -1000, 32767}));
}

TEST_F(SamplesTest, WavDataIsReadAsMonoWhateverTheFormatSays) {
  int count;
  std::vector<double> v =
      wav(riff(fmt_chunk(2) + chunk("data", values16({1, -1, 2, -2, 3, -3, 4, -4}))), &count);
  EXPECT_EQ(count, 8);  // four stereo frames: one interleaved stream of twice the length
  EXPECT_EQ(v, scaled({1, -1, 2, -2, 3, -3, 4, -4}));
}

TEST_F(SamplesTest, WavDataShorterThanAnnouncedIsShortened) {
  struct Case {
    const char* what;
    std::string data_chunk;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"truncated", "data" + le32(100) + values16({5, 6, 7}), {5, 6, 7}},
      {"odd size", "data" + le32(7) + values16({5, 6, 7}) + "x", {5, 6, 7}},
      {"cut inside a value", "data" + le32(8) + values16({5}) + "x", {5}},
      {"empty", "data" + le32(0), {}},
  };
  for (const Case& k : cases) {
    int count;
    std::vector<double> v = wav(riff(fmt_chunk(1) + k.data_chunk), &count);
    EXPECT_FALSE(null_) << k.what;
    EXPECT_EQ(v, scaled(k.values)) << k.what;
  }
}

TEST_F(SamplesTest, MalformedWavIsNotLoadedAndCountIsUntouched) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"not RIFF", "RIFX" + le32(4) + "WAVE" + chunk("data", values16({1}))},
      {"not WAVE", "RIFF" + le32(4) + "AVI " + chunk("data", values16({1}))},
      {"no data chunk", riff(fmt_chunk(1))},
      {"cut in a chunk header", riff(fmt_chunk(1)) + "da"},
      {"chunk size past the end", riff(fmt_chunk(1) + "LIST" + le32(0xfffffff0u))},
  };
  for (const auto& k : cases) {
    int count;
    wav(k.second, &count);
    EXPECT_TRUE(null_) << k.first;
    EXPECT_EQ(count, -7) << k.first;
  }
}

TEST_F(SamplesTest, RawIsReadWholeAndAnOddLastByteIgnored) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"even", values16({100, -200}), {100, -200}},
      {"odd last byte", values16({100, -200}) + "q", {100, -200}},
      {"empty", "", {}},
      {"extremes", values16({-32768, 32767}), {-32768, 32767}},
  };
  for (const Case& k : cases) {
    write_file("t.raw", k.bytes);
    int count = -7;
    double* data = audio_load("t.raw", &count, false, 1.0);
    ASSERT_NE(data, nullptr) << k.what;  // an empty file is loaded too, with 0 values
    EXPECT_EQ(loaded(data, count), scaled(k.values)) << k.what;
    delete[] data;
  }
}

TEST_F(SamplesTest, ConversionDividesBy32767AndAppliesGain) {
  write_file("t.raw", values16({-32768, 32767, 0}));
  int count = 0;
  double* data = audio_load("t.raw", &count, false, 1.0);
  ASSERT_EQ(count, 3);
  EXPECT_DOUBLE_EQ(data[0], -1.0000305185094759);
  EXPECT_EQ(data[1], 1.0);
  EXPECT_EQ(data[2], 0.0);
  delete[] data;
  data = audio_load("t.raw", nullptr, false, 0.5);  // no count asked for
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[1], 0.5);
  delete[] data;
}

TEST_F(SamplesTest, MissingFilesAreNotLoaded) {
  int count = -7;
  EXPECT_EQ(wav_load("nothing.wav", &count, false, 1.0), nullptr);
  EXPECT_EQ(audio_load("nothing.raw", &count, false, 1.0), nullptr);
  fs::create_directory("folder.raw");
  EXPECT_EQ(audio_load("folder.raw", &count, false, 1.0), nullptr);
  EXPECT_EQ(count, -7);
}

TEST_F(SamplesTest, PathsPastTheLimitFailWithoutTouchingOtherFiles) {
  // Nested folders give a real file at a relative path of exactly 511 and of 512 bytes.
  std::string folders;
  while (folders.size() < 480) folders += "dddddddddddddddddddddddddddddd/";
  fs::create_directories(folders);
  for (size_t length : {511u, 512u}) {
    std::string path = folders + std::string(length - folders.size() - 4, 'f') + ".raw";
    ASSERT_EQ(path.size(), length);
    write_file(path, values16({9}));
    int count = -7;
    double* data = audio_load(path.c_str(), &count, false, 1.0);
    EXPECT_EQ(data != nullptr, length == 511) << length;
    delete[] data;
  }
  std::string huge(600, 'x');
  EXPECT_EQ(wav_load(huge.c_str(), nullptr, false, 1.0), nullptr);
  EXPECT_EQ(audio_load(huge.c_str(), nullptr, true, 1.0), nullptr);
  sample_inst* s = library_check(huge.c_str(), 0, nullptr);
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->length, 0);
}

TEST_F(SamplesTest, WavComesFirstThenRaw) {
  write_file("both.wav", riff(fmt_chunk(1) + chunk("data", values16({1, 2, 3}))));
  write_file("both.raw", values16({4}));
  write_file("nodata.wav", riff(fmt_chunk(1)));
  write_file("nodata.raw", values16({4, 5}));
  write_file("emptyraw.raw", "");
  EXPECT_EQ(library_check("both", 0, nullptr)->length, 3);
  sample_inst* fallback = library_check("nodata", 0, nullptr);
  EXPECT_EQ(loaded(fallback->data, fallback->length), scaled({4, 5}));
  sample_inst* empty = library_check("emptyraw", 0, nullptr);
  EXPECT_NE(empty->data, nullptr);
  EXPECT_EQ(empty->length, 0);
}

TEST_F(SamplesTest, FirstBaseWinsAndTheFileIsReadOnce) {
  write_file("kick.raw", values16({1000}));
  sample_inst* first = library_check("kick", 3, nullptr);
  EXPECT_EQ(first->name, "kick");
  EXPECT_EQ(first->base, 3);
  write_file("kick.raw", values16({1, 2, 3, 4}));
  sample_inst* second = library_check("kick", 5, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->base, 3);
  EXPECT_EQ(second->length, 1);
  EXPECT_EQ(library.at("kick"), first);
}

TEST_F(SamplesTest, NameWithoutFilesIsCachedSilent) {
  testing::internal::CaptureStdout();
  sample_inst* ghost = library_check("ghost", 0, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "NOT FOUND ghost.raw\n");  // the resource lookup's only message
  EXPECT_EQ(ghost->data, nullptr);
  EXPECT_EQ(ghost->length, 0);
  write_file("ghost.raw", values16({1}));
  EXPECT_EQ(library_check("ghost", 0, nullptr)->data, nullptr);  // not tried again
}

TEST_F(SamplesTest, NamesAreTakenLiterallyNeverAsFormats) {
  write_file("snare%d%s%n.raw", values16({7, 8}));
  EXPECT_EQ(library_check("snare%d%s%n", 0, nullptr)->length, 2);
  testing::internal::CaptureStdout();
  sample_inst* missing = library_check("hat%n%s%d", 0, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing->data, nullptr);
  EXPECT_EQ(out, "NOT FOUND hat%n%s%d.raw\n");
}

TEST_F(SamplesTest, ResourceRawIsTheLastResort) {
  struct ResourceFile {
    std::string path = std::string(resource_folder()) + "/audio-test-only-in-resources.raw";
    ~ResourceFile() { std::remove(path.c_str()); }
  } resource;
  write_file(resource.path, values16({11, 12, 13}));
  ASSERT_TRUE(fs::exists(resource.path)) << "no writable resource folder";
  sample_inst* s = library_check("audio-test-only-in-resources", 0, nullptr);
  EXPECT_EQ(loaded(s->data, s->length), scaled({11, 12, 13}));
}

// No test registers the atlas before this one, and this one takes it out again.
TEST_F(SamplesTest, IconsComeFromTheInterfaceAtlasFirstResolvingWins) {
  sample_inst* early = library_check("icon-before-atlas", 0, "drum");
  EXPECT_EQ(early->icon, nullptr);  // no atlas: no icon

  // The images live on: the cache keeps pointers to them (the atlas record it looks up anew).
  texture_atlas atlas;
  auto* drum = new subtexture_slice;
  auto* bell = new subtexture_slice;
  atlas.images["drum"] = drum;
  atlas.images["bell"] = bell;
  atlas_root["interface-1.png"] = &atlas;

  sample_inst* s = library_check("iconic", 0, "no-such-image");
  EXPECT_EQ(s->icon, nullptr);
  EXPECT_EQ(library_check("iconic", 0, nullptr)->icon, nullptr);
  EXPECT_EQ(library_check("iconic", 0, "drum")->icon, drum);
  EXPECT_EQ(library_check("iconic", 0, "bell")->icon, drum);  // the first that resolved
  EXPECT_EQ(library_check("icon-before-atlas", 0, "bell")->icon, bell);
  atlas_root.erase("interface-1.png");
}

// A file above the limit fails as an unreadable one does, whatever its header announces.
TEST_F(SamplesTest, FilesAboveTheSizeLimitAreNotLoaded) {
  const uint64_t limit = kSampleMaxBytes;
  const std::string wav_head = riff(fmt_chunk(1)) + "data" + le32(0xFFFFFFF0u);
  const struct {
    const char* name;
    uint64_t size;
  } cases[] = {{"t.raw", limit + 2}, {"t.wav", limit + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
    const bool wav = std::string(c.name) == "t.wav";
    make_sparse_file(c.name, c.size, wav ? wav_head : "");
    int count = -7;
    double* data = wav ? wav_load(c.name, &count, false, 1.0) : audio_load(c.name, &count, false, 1.0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(count, -7);
    delete[] data;
    fs::remove(c.name);
  }
}

// A 100 MiB sample (ten minutes of stereo sound) loads whole: its count, and marked values at
// its start, in its middle and at its very end, read back in place. The file is sparse apart
// from the marks.
TEST_F(SamplesTest, AHundredMebibyteSampleLoadsWhole) {
  constexpr uint64_t kBytes = uint64_t{100} << 20;
  const std::string head = riff(fmt_chunk(2)) + "data" + le32(kBytes);
  make_sparse_file("big.wav", head.size() + kBytes, head);
  const uint64_t n = kBytes / 2;
  const std::vector<std::pair<uint64_t, int>> marks = {{0, 1234}, {n / 2 + 1, -32768}, {n - 1, 32767}};
  {
    std::fstream f("big.wav", std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& mark : marks) {
      f.seekp(static_cast<std::streamoff>(head.size() + 2 * mark.first));
      f << le16(mark.second);
    }
  }
  int count = -7;
  double* data = wav_load("big.wav", &count, false, 1.0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, static_cast<int>(n));
  for (const auto& mark : marks) EXPECT_EQ(data[mark.first], mark.second / 32767.0) << mark.first;
  EXPECT_EQ(data[n / 2], 0.0);
  delete[] data;
}

// A sample file bigger than the program could ever hold leaves its name silent rather than
// ending the program, within a 2 GB address space: one above the size limit (3 GB), and one
// at the limit whose 4 GiB of converted values cannot be held.
TEST_F(SamplesTest, AHugeSampleFileIsSilentWithinALimitedAddressSpace) {
  if (!kAddressSpaceCappable) GTEST_SKIP() << "the sanitizers need an uncapped address space";
  for (const uint64_t size : {3 * kGiB, static_cast<uint64_t>(kSampleMaxBytes)}) {
    SCOPED_TRACE(size);
    make_sparse_file("huge.wav", size, riff(fmt_chunk(1)) + "data" + le32(0xFFFFFFF0u));
    make_sparse_file("huge.raw", size);
    const int status = run_with_address_limit(2 * kGiB, [] {
      const sample_inst* s = library_check("huge", 0, nullptr);
      return !s->data && s->length == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: it loaded; " << kChildThrew << ": it threw; -1: it crashed";
  }
}

// A tiny WAV whose data chunk claims 1 GiB loads the values it holds, and memory is reserved
// for those, not for the claim: within an address space that could not hold the claim's
// values (4 GiB of doubles), nor even its bytes.
TEST_F(SamplesTest, ATinyWavClaimingAGibibyteLoadsWhatItHoldsWithoutReservingTheClaim) {
  if (!kAddressSpaceCappable) GTEST_SKIP() << "the sanitizers need an uncapped address space";
  write_file("claims.wav", riff(fmt_chunk(1)) + "data" + le32(1u << 30) + values16({5, -6, 7}));
  const int status = run_with_address_limit(kGiB, [] {
    int count = -7;
    double* data = wav_load("claims.wav", &count, false, 1.0);
    const bool whole = data && loaded(data, count) == scaled({5, -6, 7});
    delete[] data;
    return whole ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: not loaded as it is; " << kChildUncapped << ": no cap; -1: it crashed";
}

}  // namespace

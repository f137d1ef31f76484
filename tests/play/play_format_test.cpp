// quandrel-play's output formats: each written from the command line,
// decoded back with libsndfile and held against the 16-bit WAV render of the
// same song.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_folder.h"
#include "tools/common/xm_writer.h"

namespace {

constexpr int32_t kChannels = 2;

// Two patterns of 16 rows, two voices on a ramp that sounds throughout: about
// 3.8 seconds at 44100 Hz, never silent.
std::vector<uint8_t> format_module() {
  XmModuleLayout m;
  m.channel_count = kChannels;
  m.order = {0, 1};
  for (int32_t i = 0; i < 2; ++i) m.patterns.push_back(xm_pattern(16, kChannels));
  xm_cell(m.patterns[0], kChannels, 0, 0) = {49, 1, 0, 0, 0};
  xm_cell(m.patterns[0], kChannels, 4, 1) = {56, 1, 0, 0, 0};
  xm_cell(m.patterns[1], kChannels, 0, 0) = {44, 1, 0, 0, 0};
  XmInstrumentLayout ins;
  ins.name = "ramp";
  XmSampleLayout s;
  s.sixteen_bit = true;
  for (int32_t i = 0; i < 32; ++i) s.values.push_back(int16_t(i * 700 - 11000));
  s.loop_type = 1;
  s.loop_length = 32;
  ins.samples.push_back(s);
  m.instruments.push_back(ins);
  return xm_write(m);
}

// Interleaved samples of a decoded file, in each of the reader's forms.
struct Decoded {
  SF_INFO info{};
  std::vector<int16_t> shorts;
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

// Reads path whole with libsndfile's `read` (raw: as 16-bit little-endian
// stereo at rate), until the end: a stream's header may not know its length.
template <typename T, typename Read>
bool decode_as(const std::string& path, bool raw, int32_t rate, SF_INFO* info, std::vector<T>* out,
               Read read) {
  *info = SF_INFO{};
  if (raw) {
    info->samplerate = rate;
    info->channels = 2;
    info->format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  SNDFILE* snd = sf_open(path.c_str(), SFM_READ, info);
  if (snd == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return false;
  }
  std::vector<T> chunk(size_t(4096) * size_t(info->channels));
  sf_count_t n;
  while ((n = read(snd, chunk.data(), 4096)) > 0)
    out->insert(out->end(), chunk.begin(), chunk.begin() + n * info->channels);
  sf_close(snd);
  return true;
}

bool decode(const std::string& path, bool raw, int32_t rate, Decoded* d) {
  return decode_as(path, raw, rate, &d->info, &d->shorts, sf_readf_short) &&
         decode_as(path, raw, rate, &d->info, &d->ints, sf_readf_int) &&
         decode_as(path, raw, rate, &d->info, &d->floats, sf_readf_float);
}

double rms(const std::vector<int16_t>& samples) {
  double sum = 0.0;
  for (int16_t s : samples) sum += double(s) * double(s);
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

enum class Check {
  exact,  // the same samples: the 16-bit ones, or those shifted or scaled exactly
  loose,  // a lossy codec: the length within its padding, the loudness close
};

class PlayFormatTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    xm_ = dir_ + "/song.xm";
    const std::vector<uint8_t> bytes = format_module();
    std::ofstream(xm_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // stdout caught in a file, or (piped) a pipe read whole.
  ProgramRun run(std::vector<std::string> args, bool piped = false) {
    args.insert(args.begin(), xm_);
    ProgramRunSetup setup{piped ? "" : dir_ + "/.stdout", dir_ + "/.stderr", dir_, {}};
    return program_run(QUANDREL_PLAY_EXE, args, setup);
  }

  // The 16-bit WAV render's samples at rate.
  std::vector<int16_t> reference(int32_t rate) {
    const std::string wav = dir_ + "/reference." + std::to_string(rate) + ".wav";
    const ProgramRun r = run({"--wav", wav, "--rate", std::to_string(rate)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> data = wav_data_checked(wav, uint32_t(rate));
    std::vector<int16_t> samples(data.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = int16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return samples;
  }

  std::string xm_;
};

TEST_F(PlayFormatTest, EachFormatDecodesToTheWavRender) {
  struct Case {
    std::vector<std::string> args;  // after the module
    std::string output;             // the file the tool writes; "" for standard output
    int format;                     // libsndfile's type and encoding, as read back
    Check check;
    int32_t rate = 44100;
  };
  const Case cases[] = {
      // 24-bit and float WAV files have the extensible header.
      {{"-o", "out.wav", "--format", "wav24"},
       "out.wav",
       SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,
       Check::exact},
      {{"--wav", "out.wav", "--format=wavf"},
       "out.wav",
       SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
       Check::exact},
      {{"-o", "f.wav", "--format", "WAV32F", "--rate", "22050"},
       "f.wav",
       SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
       Check::exact,
       22050},
      {{"-o", "out.flac"}, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Check::exact},
      {{"--output", "OUT.FLAC"}, "OUT.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Check::exact},
      {{"-o", "out.wav", "--format", "flac"},
       "out.wav",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       Check::exact},
      {{"-o", "out.raw"}, "out.raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16, Check::exact},
      {{"-o", "out.pcm", "--rate", "48000"},
       "out.pcm",
       SF_FORMAT_RAW | SF_FORMAT_PCM_16,
       Check::exact,
       48000},
      {{"-o", "out.ogg"}, "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Check::loose},
      {{"-o", "out.oga"}, "out.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Check::loose},
      // Opus renders at 48000 Hz unless told a rate it takes.
      {{"-o", "out.opus"}, "out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, Check::loose, 48000},
      {{"-o", "o.opus", "--rate", "24000"},
       "o.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       Check::loose,
       24000},
      // To a pipe, in order: the formats that stream.
      {{"-o", "-", "--format", "raw"}, "", SF_FORMAT_RAW | SF_FORMAT_PCM_16, Check::exact},
      {{"-o", "-", "--format", "flac"}, "", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Check::exact},
      {{"--wav", "-", "--format", "ogg"}, "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Check::loose},
      {{"-o", "-", "--format", "opus"}, "", SF_FORMAT_OGG | SF_FORMAT_OPUS, Check::loose, 48000},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const std::vector<int16_t> want = reference(c.rate);
    ASSERT_GT(want.size(), 2u * 44100u);
    const bool piped = c.output.empty();
    const ProgramRun r = run(c.args, piped);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string path = piped ? dir_ + "/piped" : dir_ + "/" + c.output;
    if (piped) {
      std::ofstream(path, std::ios::binary).write(r.out.data(), std::streamsize(r.out.size()));
      // The stream is as long as the same format written to a file: nothing
      // that an encoder meant for the file's start (FLAC's header, completed
      // at the end) is tacked on to its end.
      std::vector<std::string> args = c.args;
      std::replace(args.begin(), args.end(), std::string("-"), std::string("twin"));
      ASSERT_EQ(run(args).exit_code, 0);
      EXPECT_EQ(r.out.size(), read_bytes(dir_ + "/twin").size());
    }
    const bool raw = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW;
    if (raw) {
      // Exactly the WAV render's data, without its header.
      EXPECT_EQ(read_bytes(path).size(), want.size() * 2);
    }
    Decoded got;
    ASSERT_TRUE(decode(path, raw, c.rate, &got));
    EXPECT_EQ(got.info.format, c.format | (raw ? SF_ENDIAN_LITTLE : 0));
    EXPECT_EQ(got.info.samplerate, c.rate);
    EXPECT_EQ(got.info.channels, 2);
    if (c.check == Check::exact) {
      ASSERT_EQ(got.shorts.size(), want.size());
      const int encoding = c.format & SF_FORMAT_SUBMASK;
      size_t wrong = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        // The 24-bit form is the sample shifted left 8 bits (another 8 in
        // the reader's 32 bits); the float form is the sample over 32768.
        const bool same = encoding == SF_FORMAT_PCM_24  ? got.ints[i] == int32_t(want[i]) * 65536
                          : encoding == SF_FORMAT_FLOAT ? got.floats[i] * 32768.0f == float(want[i])
                                                        : got.shorts[i] == want[i];
        if (!same && wrong++ == 0) {
          ADD_FAILURE() << "sample " << i << ": " << got.shorts[i] << " / " << got.ints[i] << " / "
                        << got.floats[i] << ", the WAV has " << want[i];
        }
      }
      EXPECT_EQ(wrong, 0u);
    } else {
      // Codec padding: a frame or two of the codec's, at most 2048 frames.
      const auto frames = int64_t(got.shorts.size() / 2);
      const auto want_frames = int64_t(want.size() / 2);
      EXPECT_LE(std::llabs(frames - want_frames), 2048) << frames << " vs " << want_frames;
      const double loud = rms(got.shorts);
      const double want_loud = rms(want);
      EXPECT_GT(want_loud, 1000.0);
      EXPECT_NEAR(loud / want_loud, 1.0, 0.15) << loud << " vs " << want_loud;
    }
  }
}

TEST_F(PlayFormatTest, RefusalsAndFailuresSayWhyAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // some of what the tool says
  };
  const Case cases[] = {
      {{"-o", "out.wav", "--format", "mp3"}, 2, "--format needs one of"},
      {{"-o", "out.wav", "--format"}, 2, "--format needs one of"},
      {{"--format", "flac"}, 2, "--format needs an output file"},
      {{"-o", "out.opus", "--rate", "44100"}, 2, "opus takes only"},
      {{"-o", "out.wav", "--format", "opus", "--rate", "22050"}, 2, "opus takes only"},
      {{"-o", "-", "--format", "wav24"}, 1, "cannot be written to a pipe"},
      {{"-o", "-", "--format", "wavf"}, 1, "cannot be written to a pipe"},
      // A device that takes nothing: the system's reason, whatever the encoder.
      {{"-o", "/dev/full", "--format", "flac"}, 1, "/dev/full: cannot write: No space left"},
      {{"-o", "/dev/full", "--format", "raw"}, 1, "/dev/full: cannot write: No space left"},
      {{"-o", "/dev/full", "--format", "opus"}, 1, "/dev/full: cannot write: No space left"},
      {{"-o", "/dev/full", "--format", "ogg"}, 1, "/dev/full: cannot write: No space left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun r = run(c.args, true);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(entries(), std::vector<std::string>{"song.xm"});
  }
}

// Raw frames are the WAV file's data, rendered in parts like it: the same
// bytes whatever the number of processes (four passes: parts of 5 s or more).
TEST_F(PlayFormatTest, RawFramesRenderInPartsLikeTheWav) {
  ASSERT_EQ(run({"--wav", "four.wav", "--loops", "4", "-j", "1"}).exit_code, 0);
  const std::vector<uint8_t> want = wav_data_checked(dir_ + "/four.wav", 44100);
  ASSERT_GT(want.size(), 4u * 15u * 44100u);
  for (const char* jobs : {"1", "2", "4"}) {
    SCOPED_TRACE(jobs);
    const ProgramRun r = run({"-o", "four.raw", "--loops", "4", "-j", jobs});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir_ + "/four.raw"), want);
  }
}

// FLAC, Ogg and Opus carry the song's title, and the tracker it was made with
// as a comment; the WAV forms carry no tags (their bytes stay as they were).
TEST_F(PlayFormatTest, CompressedFormatsAreTaggedWithTheTitleAndTracker) {
  struct Case {
    const char* name;
    bool tagged;
  };
  const Case cases[] = {{"t.flac", true}, {"t.ogg", true}, {"t.opus", true}, {"t.wav", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run({"-o", c.name}).exit_code, 0);
    SF_INFO info{};
    SNDFILE* file = sf_open((dir_ + "/" + c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const char* title = sf_get_string(file, SF_STR_TITLE);
    const char* comment = sf_get_string(file, SF_STR_COMMENT);
    EXPECT_EQ(std::string(title != nullptr ? title : ""), c.tagged ? "test" : "");
    EXPECT_EQ(std::string(comment != nullptr ? comment : ""), c.tagged ? "test writer" : "");
    sf_close(file);
  }
}

// A name without an extension keeps the 16-bit WAV, byte for byte, as does
// one whose extension no format has when --format says so (without it, the
// tool refuses: see the options' tests).
TEST_F(PlayFormatTest, OtherExtensionsGetTheSixteenBitWav) {
  ASSERT_EQ(run({"--wav", "reference.wav"}).exit_code, 0);
  const std::vector<uint8_t> want = read_bytes(dir_ + "/reference.wav");
  ASSERT_GT(want.size(), 44u);
  // A dot in a folder's name is no extension.
  ASSERT_EQ(mkdir((dir_ + "/take.flac").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::vector<std::string> more;
  };
  const Case cases[] = {
      {"out.bin", {"--format", "wav"}},
      {"noextension", {}},
      {"out.wave", {"--format", "wav"}},
      {"take.flac/out", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-o", c.name};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir_ + "/" + c.name), want);
  }
  const ProgramRun r = run({"-o", "song.mp3"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/song.mp3"));
}

}  // namespace

// The platform factory makes nothing; paths ending in ".webm" in any letter
// case get the WebM readers, which then read the file.

#include "shell/audio_video/av_factory_webm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/audio_video/aac_audio_exporter_base.h"
#include "shell/audio_video/audio_mix_manager.h"
#include "shell/audio_video/audio_properties.h"
#include "shell/audio_video/media_manager.h"
#include "shell/audio_video/pcm_audio_loader.h"
#include "shell/audio_video/video_exporter.h"
#include "shell/audio_video/video_properties.h"
#include "shell/audio_video/video_transcoder.h"
#include "tests/shell/audio_video/webm_test_data.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace audio_video {
namespace {

// AvFactory::Create must return a factory, yet each of its seven Create methods is expected to
// return null; the encoder and transcoder calls get null arguments (and a bitrate of 500000 for
// the encoder) because the factory is expected to build nothing from them.
TEST(AvFactoryTest, ThePlatformFactoryMakesNothing) {
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->CreateAacAudioExporter(), nullptr);
  EXPECT_EQ(factory->CreateAudioProperties(), nullptr);
  EXPECT_EQ(factory->CreatePCMAudioLoader(), nullptr);
  EXPECT_EQ(factory->CreateVideoEncoder(nullptr, nullptr, 500000), nullptr);
  EXPECT_EQ(factory->CreateVideoExporter(), nullptr);
  EXPECT_EQ(factory->CreateVideoProperties(), nullptr);
  EXPECT_EQ(factory->CreateVideoTranscoder(nullptr), nullptr);
  // The media managers ask the platform factory too.
  MediaManager media;
  EXPECT_EQ(media.CreateVideoTranscoder(nullptr), nullptr);
  // The mix manager itself is still made; the null comes only from the AAC exporter it asks the
  // platform factory for.
  std::unique_ptr<AudioMixManager> mix(media.CreateAudioMixManager());
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->CreateAacAudioExporter(), nullptr);
}

// Each case file gets the same bytes, so only its name decides whether the WebM readers are
// chosen.
TEST(AvFactoryTest, WebMPathsInAnyCaseGetTheWebMReaders) {
  lwv_test::ScopedTempDir dir;
  // The fixture holds VP8 video and Opus audio, so both the audio and the video reader can succeed
  // on every WebM-named copy.
  const std::string content =
      lwv_test::ReadTextFile(lwv_test::TestDataPath("vp8_opus.webm"));
  struct Case {
    const char* name;
    bool webm;
  };
  // "e.webm.mp4" shows that only the final suffix counts, and "webm" (joined as ".../webm") shows
  // that the dot belongs to the suffix; the three mixed-case names show the comparison ignores
  // letter case.
  const Case cases[] = {{"a.webm", true},  {"b.WebM", true},     {"c.WEBM", true},
                        {"d.mp4", false},  {"e.webm.mp4", false}, {"webm", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(c.name);
    ASSERT_TRUE(lwv_test::WriteTextFile(path, content));
    EXPECT_EQ(IsWebMPath(path.c_str()), c.webm);
    // For a non-WebM path each of the three ForFile helpers is expected to return null; any object
    // it returns is owned and deleted by the caller.
    std::unique_ptr<AudioPropertiesInterface> audio(CreateAudioPropertiesForFile(path.c_str()));
    std::unique_ptr<VideoPropertiesInterface> video(CreateVideoPropertiesForFile(path.c_str()));
    std::unique_ptr<PCMAudioLoaderInterface> loader(CreatePCMAudioLoaderForFile(path.c_str()));
    EXPECT_EQ(audio != nullptr, c.webm);
    EXPECT_EQ(video != nullptr, c.webm);
    EXPECT_EQ(loader != nullptr, c.webm);
    // Only the readers that were made are then asked to read the file.
    if (!c.webm) continue;
    AudioProperties audio_properties;
    EXPECT_TRUE(audio->GetAudioProperties(path.c_str(), &audio_properties));
    VideoProperties video_properties;
    EXPECT_TRUE(video->GetVideoProperties(path.c_str(), &video_properties));
  }
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell

// Stopping an audio mix: the state turns cancelled at once, and a running
// mix is waited for until it reports that it stopped, not merely until its
// condition is signalled.

#include "shell/audio_video/audio_mix_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/audio_video/audio_mixer.h"
#include "shell/audio_video/pcm_audio_buffer.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {
namespace {

// Stands in for the job that runs a mix, which this platform lacks.
class RunningMix : public AudioMixManager {
 public:
  using AudioMixManager::SetStopped;
};

TEST(AudioMixManagerTest, StopOfAFinishedMixCancelsAtOnce) {
  AudioMixManager manager;
  EXPECT_EQ(manager.GetState(), kAudioMixFinished);
  manager.Stop();
  EXPECT_EQ(manager.GetState(), kAudioMixCancelled);
  EXPECT_EQ(manager.GetChunkDuration(), core::RationalNumber(30, 1));
  std::unique_ptr<AudioMixer> mixer(manager.CreateAudioMixer());
  ASSERT_TRUE(mixer);
  PCMAudioBuffer buffer;
  EXPECT_EQ(mixer->Mix(core::RationalNumber(30, 1), &buffer), core::kUndefinedTime);
}

TEST(AudioMixManagerTest, StopWaitsForTheMixToReportItStopped) {
  RunningMix manager;
  manager.SetStopped(false);
  std::atomic<bool> stopped_reported{false};
  std::thread job([&] {
    // Wake-ups without the stop first; Stop must keep waiting.
    for (int i = 0; i < 3; ++i) {
      core::SleepMs(20);
      manager.SetStopped(false);
    }
    stopped_reported = true;
    manager.SetStopped(true);
  });
  manager.Stop();
  EXPECT_TRUE(stopped_reported);
  EXPECT_EQ(manager.GetState(), kAudioMixCancelled);
  job.join();
}

}  // namespace
}  // namespace audio_video
}  // namespace lwv_shell

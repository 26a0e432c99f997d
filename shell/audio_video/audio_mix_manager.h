// One audio mix job kept by the media manager: its mixer and AAC exporter
// and its state, which a stop request turns to cancelled.
//
// The job that runs a mix is not part of this platform: AvFactory creates
// no AAC exporter. A job marks the mix running with SetStopped(false) and
// stopped with SetStopped(true); each call wakes a waiting Stop, which goes
// on waiting until the mix is stopped.
//
// Thread-safe: the state has its own lock, the stopped flag another.

#ifndef SHELL_AUDIO_VIDEO_AUDIO_MIX_MANAGER_H_
#define SHELL_AUDIO_VIDEO_AUDIO_MIX_MANAGER_H_

#include <pthread.h>

#include <memory>

#include "shell/core/rational_number.h"

namespace lwv_shell {
namespace audio_video {

class AacAudioExporterBase;
class AudioMixer;

// States of a mix, the values of the encoders' states.
constexpr int kAudioMixCancelled = 4;
constexpr int kAudioMixFinished = 5;

class AudioMixManager {
 public:
  // Finished and stopped, without mixer or exporter.
  AudioMixManager();
  virtual ~AudioMixManager();
  AudioMixManager(const AudioMixManager&) = delete;
  AudioMixManager& operator=(const AudioMixManager&) = delete;

  // Marks the mix cancelled and waits up to 5000 ms for a running mix to
  // report that it stopped.
  virtual void Stop();

  // The platform's AAC exporter (none on this platform), owned by the caller.
  virtual AacAudioExporterBase* CreateAacAudioExporter();

  // A new mixer with volume 1 and every time 0/1, owned by the caller.
  virtual AudioMixer* CreateAudioMixer();

  // The seconds mixed per chunk: 30.
  virtual core::RationalNumber GetChunkDuration();

  int GetState();

 protected:
  void SetStopped(bool stopped);

 private:
  std::unique_ptr<AudioMixer> mixer_;
  std::unique_ptr<AacAudioExporterBase> exporter_;
  int state_ = kAudioMixFinished;
  pthread_mutex_t state_lock_;
  bool stopped_ = true;
  pthread_mutex_t stop_lock_;
  pthread_cond_t stop_condition_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AUDIO_MIX_MANAGER_H_

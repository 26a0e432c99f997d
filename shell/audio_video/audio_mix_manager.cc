/*
 * Holds one mix job's state and its stopped flag, each under its own recursive mutex. Stop sets
 * the state to cancelled, then waits on a condition that SetStopped broadcasts, until the flag
 * reads stopped or a fixed deadline passes.
 */
#include "shell/audio_video/audio_mix_manager.h"

#include "shell/audio_video/aac_audio_exporter_base.h"
#include "shell/audio_video/audio_mixer.h"
#include "shell/audio_video/av_factory.h"
#include "shell/core/logging.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {

namespace {

constexpr int kStopTimeoutMs = 5000;
constexpr int64_t kChunkSeconds = 30;

}  // namespace

AudioMixManager::AudioMixManager() {
  core::InitRecursiveMutex(&state_lock_);
  core::InitRecursiveMutex(&stop_lock_);
  core::InitCondition(&stop_condition_);
}

AudioMixManager::~AudioMixManager() {
  exporter_.reset();
  mixer_.reset();
  pthread_cond_destroy(&stop_condition_);
  core::DestroyMutex(&stop_lock_);
  core::DestroyMutex(&state_lock_);
}

void AudioMixManager::Stop() {
  {
    core::ScopedLock lock(&state_lock_);
    state_ = kAudioMixCancelled;
  }
  // The state lock is released before this wait, so GetState still answers while Stop blocks here.
  core::ScopedLock lock(&stop_lock_);
  // The deadline holds across wake-ups that are not the job's stop.
  const int64_t deadline = core::GetMonotonicTimeMs() + kStopTimeoutMs;
  while (!stopped_) {
    const int64_t remaining = deadline - core::GetMonotonicTimeMs();
    // On a timeout the state stays cancelled, while the flag may still read running.
    if (remaining <= 0) {
      LOG(ERROR) << "AudioMixManager timed out waiting for mix to stop";
      return;
    }
    core::TimedWait(&stop_condition_, &stop_lock_, static_cast<int>(remaining));
  }
}

void AudioMixManager::SetStopped(bool stopped) {
  core::ScopedLock lock(&stop_lock_);
  stopped_ = stopped;
  // Broadcasting wakes every Stop that is waiting, and each one checks the flag again.
  pthread_cond_broadcast(&stop_condition_);
}

int AudioMixManager::GetState() {
  core::ScopedLock lock(&state_lock_);
  return state_;
}

// The factory is destroyed on return; the exporter it made passes to the caller.
AacAudioExporterBase* AudioMixManager::CreateAacAudioExporter() {
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  return factory->CreateAacAudioExporter();
}

AudioMixer* AudioMixManager::CreateAudioMixer() { return new AudioMixer(); }

core::RationalNumber AudioMixManager::GetChunkDuration() {
  return core::RationalNumber(kChunkSeconds, 1);
}

}  // namespace audio_video
}  // namespace lwv_shell

/*
 * Creates the two registry locks, and the destructor ends every job still registered before
 * destroying them. The factory methods only build objects for their callers and register nothing.
 */
#include "shell/audio_video/media_manager.h"

#include "shell/audio_video/audio_mix_manager.h"
#include "shell/audio_video/av_factory.h"
#include "shell/audio_video/video_transcoder.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace audio_video {

MediaManager::MediaManager() {
  core::InitRecursiveMutex(&transcoder_lock_);
  core::InitRecursiveMutex(&mix_lock_);
}

MediaManager::~MediaManager() {
  {
    core::ScopedLock lock(&transcoder_lock_);
    for (auto& entry : transcoders_) {
      // Only transcoders still running are cancelled, while every mix is stopped; clearing the map
      // then deletes them.
      if (entry.second->GetState() == kVideoTranscoderRunning) entry.second->Cancel();
    }
    transcoders_.clear();
  }
  {
    core::ScopedLock lock(&mix_lock_);
    for (auto& entry : audio_mixes_) entry.second->Stop();
    audio_mixes_.clear();
  }
  // The locks are destroyed only after both registries are empty.
  core::DestroyMutex(&mix_lock_);
  core::DestroyMutex(&transcoder_lock_);
}

VideoTranscoder* MediaManager::CreateVideoTranscoder(
    CefRefPtr<file_io::FileIOManagerBase> file_manager) {
  // The factory is deleted on return; the transcoder it built belongs to the caller.
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  return factory->CreateVideoTranscoder(file_manager);
}

AudioMixManager* MediaManager::CreateAudioMixManager() { return new AudioMixManager(); }

}  // namespace audio_video
}  // namespace lwv_shell

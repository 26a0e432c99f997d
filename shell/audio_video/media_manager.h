// The browser client's registry of long-running media jobs: audio mixes
// (ids from 400000) and video transcodes (ids from 900000). This platform
// runs neither kind, so the registries stay empty; deleting the manager
// still ends whatever they hold.
//
// Created on first use by the client's request routing and deleted by the
// client. Each registry has its own lock; no code holds both.

#ifndef SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_
#define SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_

#include <pthread.h>

#include <map>
#include <memory>

#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace audio_video {

class AudioMixManager;
class VideoTranscoder;

class MediaManager {
 public:
  MediaManager();
  // Cancels the transcodes that still run and stops every mix, then
  // deletes them.
  virtual ~MediaManager();
  MediaManager(const MediaManager&) = delete;
  MediaManager& operator=(const MediaManager&) = delete;

  // The platform's transcoder (none on this platform), owned by the caller.
  virtual VideoTranscoder* CreateVideoTranscoder(
      CefRefPtr<file_io::FileIOManagerBase> file_manager);

  // A new mix manager, owned by the caller.
  virtual AudioMixManager* CreateAudioMixManager();

 private:
  pthread_mutex_t transcoder_lock_;
  std::map<int, std::unique_ptr<VideoTranscoder>> transcoders_;
  pthread_mutex_t mix_lock_;
  std::map<int, std::unique_ptr<AudioMixManager>> audio_mixes_;
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_MEDIA_MANAGER_H_

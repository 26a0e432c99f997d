// The factory for WebM files, and the rule that picks it: a path that ends
// with ".webm" in any letter case is read by the WebM readers; any other
// path goes to the platform factory, which reads nothing on this platform.

#ifndef SHELL_AUDIO_VIDEO_AV_FACTORY_WEBM_H_
#define SHELL_AUDIO_VIDEO_AV_FACTORY_WEBM_H_

#include "shell/audio_video/av_factory.h"

namespace lwv_shell {
namespace audio_video {

class AvFactoryWebM : public AvFactory {
 public:
  AudioPropertiesInterface* CreateAudioProperties() override;  // AudioPropertiesWebM
  PCMAudioLoaderInterface* CreatePCMAudioLoader() override;    // PCMAudioLoaderWebM
  VideoPropertiesInterface* CreateVideoProperties() override;  // VideoPropertiesWebM
};

// True when the path ends with ".webm", ignoring letter case.
bool IsWebMPath(const char* path);

// The reader for the file at `path` by the rule above, owned by the caller;
// null when no reader on this platform reads that file.
AudioPropertiesInterface* CreateAudioPropertiesForFile(const char* path);
VideoPropertiesInterface* CreateVideoPropertiesForFile(const char* path);
PCMAudioLoaderInterface* CreatePCMAudioLoaderForFile(const char* path);

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AV_FACTORY_WEBM_H_

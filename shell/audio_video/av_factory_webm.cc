/*
 * Implements the WebM factory's three reader creators and the per-path choice between factories.
 * Each ...ForFile function passes a pointer to an AvFactory member to CreateForFile, which calls
 * it virtually on either a stack AvFactoryWebM or a heap platform factory. The WebM overrides are
 * therefore reached only for .webm paths.
 */
#include "shell/audio_video/av_factory_webm.h"

#include <memory>

#include "shell/audio_video/audio_properties_webm.h"
#include "shell/audio_video/pcm_audio_loader_webm.h"
#include "shell/audio_video/video_properties_webm.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace audio_video {

AudioPropertiesInterface* AvFactoryWebM::CreateAudioProperties() {
  return new AudioPropertiesWebM();
}

PCMAudioLoaderInterface* AvFactoryWebM::CreatePCMAudioLoader() {
  return new PCMAudioLoaderWebM();
}

VideoPropertiesInterface* AvFactoryWebM::CreateVideoProperties() {
  return new VideoPropertiesWebM();
}

// Matches "clip.webm" and "Clip.WEBM", but not "clip.webm.tmp".
bool IsWebMPath(const char* path) { return core::EndsWith(path, ".webm", true); }

namespace {

// One creator of the factory the rule picks for `path`.
template <typename Product>
Product* CreateForFile(const char* path, Product* (AvFactory::*create)()) {
  if (IsWebMPath(path)) {
    AvFactoryWebM factory;
    // The member-pointer call dispatches virtually, so AvFactoryWebM's override runs; the product
    // goes to the caller while the factory ends with this block.
    return (factory.*create)();
  }
  // Made and deleted for each call; on this platform its creators return null for every non-WebM
  // path.
  std::unique_ptr<AvFactory> factory(AvFactory::Create());
  return ((*factory).*create)();
}

}  // namespace

AudioPropertiesInterface* CreateAudioPropertiesForFile(const char* path) {
  return CreateForFile(path, &AvFactory::CreateAudioProperties);
}

VideoPropertiesInterface* CreateVideoPropertiesForFile(const char* path) {
  return CreateForFile(path, &AvFactory::CreateVideoProperties);
}

PCMAudioLoaderInterface* CreatePCMAudioLoaderForFile(const char* path) {
  return CreateForFile(path, &AvFactory::CreatePCMAudioLoader);
}

}  // namespace audio_video
}  // namespace lwv_shell

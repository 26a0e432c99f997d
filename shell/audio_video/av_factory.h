// The factory of every platform-dependent media object.
//
// This platform has no AAC exporter, video encoder (other than the GIF
// encoder, which its users create directly), video exporter or transcoder,
// and reads media properties and PCM audio only from WebM files: every
// creator of AvFactory returns null, and AvFactoryWebM (av_factory_webm.h)
// adds the three WebM readers. Every object a creator returns belongs to
// the caller. Factories hold no state; any thread may use its own.

#ifndef SHELL_AUDIO_VIDEO_AV_FACTORY_H_
#define SHELL_AUDIO_VIDEO_AV_FACTORY_H_

#include "shell/core/file_io_manager_base.h"

namespace lwv_shell {
namespace audio_video {

class AacAudioExporterBase;
class AudioPropertiesInterface;
class EncodingFrameQueue;
class PCMAudioLoaderInterface;
class VideoEncoderBase;
class VideoExporter;
class VideoPropertiesInterface;
class VideoTranscoder;

class AvFactory {
 public:
  // The platform factory, on the heap; callers use it for one creation and
  // delete it.
  static AvFactory* Create();

  AvFactory() = default;
  virtual ~AvFactory() = default;
  AvFactory(const AvFactory&) = delete;
  AvFactory& operator=(const AvFactory&) = delete;

  virtual AacAudioExporterBase* CreateAacAudioExporter();
  virtual AudioPropertiesInterface* CreateAudioProperties();
  virtual PCMAudioLoaderInterface* CreatePCMAudioLoader();
  // The reference is released when the creator returns without an encoder.
  virtual VideoEncoderBase* CreateVideoEncoder(CefRefPtr<file_io::FileIOManagerBase> file_manager,
                                               EncodingFrameQueue* frame_queue, int video_id);
  virtual VideoExporter* CreateVideoExporter();
  virtual VideoPropertiesInterface* CreateVideoProperties();
  virtual VideoTranscoder* CreateVideoTranscoder(
      CefRefPtr<file_io::FileIOManagerBase> file_manager);
};

}  // namespace audio_video
}  // namespace lwv_shell

#endif  // SHELL_AUDIO_VIDEO_AV_FACTORY_H_

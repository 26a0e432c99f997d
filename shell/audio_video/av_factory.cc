/*
 * The platform's base factory: every creator returns null, so callers that reach it for a product
 * get nothing and must handle null.
 */
#include "shell/audio_video/av_factory.h"


namespace lwv_shell {
namespace audio_video {

// Always a plain AvFactory, never a subclass, so each creation through it yields null.
AvFactory* AvFactory::Create() { return new AvFactory(); }

AacAudioExporterBase* AvFactory::CreateAacAudioExporter() { return nullptr; }

AudioPropertiesInterface* AvFactory::CreateAudioProperties() { return nullptr; }

PCMAudioLoaderInterface* AvFactory::CreatePCMAudioLoader() { return nullptr; }

VideoEncoderBase* AvFactory::CreateVideoEncoder(CefRefPtr<file_io::FileIOManagerBase>,
                                                EncodingFrameQueue*, int) {
  return nullptr;
}

VideoExporter* AvFactory::CreateVideoExporter() { return nullptr; }

VideoPropertiesInterface* AvFactory::CreateVideoProperties() { return nullptr; }

VideoTranscoder* AvFactory::CreateVideoTranscoder(CefRefPtr<file_io::FileIOManagerBase>) {
  return nullptr;
}

}  // namespace audio_video
}  // namespace lwv_shell

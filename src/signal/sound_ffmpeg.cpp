// The FFmpeg decoder: libavformat finds the first audio stream of the container (M4A, MP4,
// MKV, WebM, ASF, ...), libavcodec decodes it (AAC, ALAC, Opus, Vorbis, WMA, ...), and its
// first channel is taken as float levels, whatever the decoder's sample format. The bytes come
// through a custom I/O context from the SoundInput, so that a stream is read as it comes and its
// waits can be ended. FFmpeg's messages are kept quiet: what matters reaches the user as one
// line.
//
// The libraries are loaded when a sound first needs them (dlopen), not when the program
// starts: they bring the libraries of windows and video devices with them (libX11, libva),
// which a program that reads a WAV, or draws no window, has no business loading, and some
// 20 MB of resident pages. Their functions are called through the table `Ffmpeg`, each entry
// of the type of the function that the headers declare.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "signal/sound_decoder.h"

namespace signals {
namespace {

#define OMBRAVEL_STRING(x) #x
#define OMBRAVEL_SONAME(name, major) "lib" name ".so." OMBRAVEL_STRING(major)

// The functions of FFmpeg's libraries that the decoder calls.
struct FfmpegCalls {
  decltype(&av_strerror) strerror = nullptr;
  decltype(&av_malloc) malloc = nullptr;
  decltype(&av_free) free = nullptr;
  decltype(&av_freep) freep = nullptr;
  decltype(&av_frame_alloc) frame_alloc = nullptr;
  decltype(&av_frame_free) frame_free = nullptr;
  decltype(&av_frame_unref) frame_unref = nullptr;
  decltype(&av_log_set_level) log_set_level = nullptr;
  decltype(&av_sample_fmt_is_planar) sample_fmt_is_planar = nullptr;
  decltype(&av_get_packed_sample_fmt) get_packed_sample_fmt = nullptr;
  decltype(&::avio_alloc_context) io_alloc_context = nullptr;
  decltype(&::avio_context_free) io_context_free = nullptr;
  decltype(&avformat_alloc_context) format_alloc_context = nullptr;
  decltype(&avformat_open_input) format_open_input = nullptr;
  decltype(&avformat_find_stream_info) format_find_stream_info = nullptr;
  decltype(&avformat_close_input) format_close_input = nullptr;
  decltype(&av_read_frame) read_frame = nullptr;
  decltype(&av_seek_frame) seek_frame = nullptr;
  decltype(&avcodec_find_decoder) codec_find_decoder = nullptr;
  decltype(&avcodec_alloc_context3) codec_alloc_context3 = nullptr;
  decltype(&avcodec_parameters_to_context) codec_parameters_to_context = nullptr;
  decltype(&avcodec_open2) codec_open2 = nullptr;
  decltype(&avcodec_free_context) codec_free_context = nullptr;
  decltype(&avcodec_send_packet) codec_send_packet = nullptr;
  decltype(&avcodec_receive_frame) codec_receive_frame = nullptr;
  decltype(&avcodec_flush_buffers) codec_flush_buffers = nullptr;
  decltype(&avcodec_get_name) codec_get_name = nullptr;
  decltype(&av_packet_alloc) packet_alloc = nullptr;
  decltype(&av_packet_free) packet_free = nullptr;
  decltype(&av_packet_unref) packet_unref = nullptr;
};

FfmpegCalls Ffmpeg;

template <typename Function>
bool Take(void* library, const char* name, Function& into) {
  into = reinterpret_cast<Function>(dlsym(library, name));
  return into != nullptr;
}

// Loads the libraries once; false with `error` set when they are not installed.
bool LoadFfmpeg(std::string& error) {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    void* util = dlopen(OMBRAVEL_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* codec =
        dlopen(OMBRAVEL_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* format =
        dlopen(OMBRAVEL_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (util == nullptr || codec == nullptr || format == nullptr) {
      const char* why = dlerror();
      failure = std::string("FFmpeg's libraries cannot be loaded: ") + (why ? why : "not found");
      return;
    }
    FfmpegCalls& f = Ffmpeg;
    const bool all = Take(util, "av_strerror", f.strerror) && Take(util, "av_malloc", f.malloc) &&
                     Take(util, "av_free", f.free) && Take(util, "av_freep", f.freep) &&
                     Take(util, "av_frame_alloc", f.frame_alloc) &&
                     Take(util, "av_frame_free", f.frame_free) &&
                     Take(util, "av_frame_unref", f.frame_unref) &&
                     Take(util, "av_log_set_level", f.log_set_level) &&
                     Take(util, "av_sample_fmt_is_planar", f.sample_fmt_is_planar) &&
                     Take(util, "av_get_packed_sample_fmt", f.get_packed_sample_fmt) &&
                     Take(format, "avio_alloc_context", f.io_alloc_context) &&
                     Take(format, "avio_context_free", f.io_context_free) &&
                     Take(format, "avformat_alloc_context", f.format_alloc_context) &&
                     Take(format, "avformat_open_input", f.format_open_input) &&
                     Take(format, "avformat_find_stream_info", f.format_find_stream_info) &&
                     Take(format, "avformat_close_input", f.format_close_input) &&
                     Take(format, "av_read_frame", f.read_frame) &&
                     Take(format, "av_seek_frame", f.seek_frame) &&
                     Take(codec, "avcodec_find_decoder", f.codec_find_decoder) &&
                     Take(codec, "avcodec_alloc_context3", f.codec_alloc_context3) &&
                     Take(codec, "avcodec_parameters_to_context", f.codec_parameters_to_context) &&
                     Take(codec, "avcodec_open2", f.codec_open2) &&
                     Take(codec, "avcodec_free_context", f.codec_free_context) &&
                     Take(codec, "avcodec_send_packet", f.codec_send_packet) &&
                     Take(codec, "avcodec_receive_frame", f.codec_receive_frame) &&
                     Take(codec, "avcodec_flush_buffers", f.codec_flush_buffers) &&
                     Take(codec, "avcodec_get_name", f.codec_get_name) &&
                     Take(codec, "av_packet_alloc", f.packet_alloc) &&
                     Take(codec, "av_packet_free", f.packet_free) &&
                     Take(codec, "av_packet_unref", f.packet_unref);
    if (!all) {
      failure = "FFmpeg's libraries lack a function this build needs";
      return;
    }
    f.log_set_level(AV_LOG_QUIET);
  });
  if (!failure.empty()) error = failure;
  return failure.empty();
}

// The I/O context's buffer.
constexpr int IoBufferBytes = 64 * 1024;

std::string FfmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Ffmpeg.strerror(code, text, sizeof text);
  return text;
}

int ReadBytes(void* user, uint8_t* into, int size) {
  auto* input = static_cast<SoundInput*>(user);
  const size_t got = input->Read(into, static_cast<size_t>(size));
  if (got == 0) return AVERROR_EOF;
  return static_cast<int>(got);
}

int64_t SeekBytes(void* user, int64_t offset, int whence) {
  auto* input = static_cast<SoundInput*>(user);
  if (whence & AVSEEK_SIZE) return input->stream() ? -1 : input->Length();
  int64_t target = offset;
  whence &= ~AVSEEK_FORCE;
  if (whence == SEEK_CUR) target = input->Tell() + offset;
  if (whence == SEEK_END) target = input->Length() + offset;
  if (!input->Seek(target)) return -1;
  return input->Tell();
}

// One sample of channel 0 of `frame`, sample `i`, as a level (full scale 1).
float LevelAt(const AVFrame& frame, int i) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = std::max(1, frame.ch_layout.nb_channels);
  const bool planar = Ffmpeg.sample_fmt_is_planar(format) != 0;
  const auto at = static_cast<size_t>(planar ? i : i * channels);
  const uint8_t* data = frame.data[0];
  switch (Ffmpeg.get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return (static_cast<float>(data[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: {
      int16_t v = 0;
      std::memcpy(&v, data + at * sizeof v, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case AV_SAMPLE_FMT_S32: {
      int32_t v = 0;
      std::memcpy(&v, data + at * sizeof v, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case AV_SAMPLE_FMT_S64: {
      int64_t v = 0;
      std::memcpy(&v, data + at * sizeof v, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
    }
    case AV_SAMPLE_FMT_FLT: {
      float v = 0;
      std::memcpy(&v, data + at * sizeof v, sizeof v);
      return v;
    }
    case AV_SAMPLE_FMT_DBL: {
      double v = 0;
      std::memcpy(&v, data + at * sizeof v, sizeof v);
      return static_cast<float>(v);
    }
    default:
      return 0.0f;
  }
}

class FfmpegDecoder final : public SoundDecoder {
 public:
  explicit FfmpegDecoder(SoundInput& input) : input_(input) {}
  ~FfmpegDecoder() override {
    Ffmpeg.frame_free(&frame_);
    Ffmpeg.packet_free(&packet_);
    Ffmpeg.codec_free_context(&codec_);
    Ffmpeg.format_close_input(&format_);
    if (io_ != nullptr) Ffmpeg.freep(&io_->buffer);
    Ffmpeg.io_context_free(&io_);
  }
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  bool Open(std::string& error) {
    auto* buffer = static_cast<uint8_t*>(Ffmpeg.malloc(IoBufferBytes));
    if (buffer == nullptr) return Fail("out of memory", error);
    io_ = Ffmpeg.io_alloc_context(buffer, IoBufferBytes, 0, &input_, ReadBytes, nullptr,
                                  input_.stream() ? nullptr : SeekBytes);
    if (io_ == nullptr) {
      Ffmpeg.free(buffer);
      return Fail("out of memory", error);
    }
    io_->seekable = input_.stream() ? 0 : AVIO_SEEKABLE_NORMAL;
    format_ = Ffmpeg.format_alloc_context();
    if (format_ == nullptr) return Fail("out of memory", error);
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    int code = Ffmpeg.format_open_input(&format_, nullptr, nullptr, nullptr);
    if (code < 0) return Fail(FfmpegError(code), error);
    code = Ffmpeg.format_find_stream_info(format_, nullptr);
    if (code < 0) return Fail(FfmpegError(code), error);
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream_ = static_cast<int>(i);
        break;
      }
    }
    if (stream_ < 0) return Fail("it holds no sound (no audio stream)", error);
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    const AVCodec* decoder = Ffmpeg.codec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
      return Fail(std::string("no decoder for its ") + Ffmpeg.codec_get_name(parameters->codec_id) +
                      " sound",
                  error);
    }
    codec_ = Ffmpeg.codec_alloc_context3(decoder);
    if (codec_ == nullptr || Ffmpeg.codec_parameters_to_context(codec_, parameters) < 0) {
      return Fail("cannot set up its decoder", error);
    }
    codec_->thread_count = 1;
    code = Ffmpeg.codec_open2(codec_, decoder, nullptr);
    if (code < 0) return Fail(FfmpegError(code), error);
    if (codec_->sample_rate < 1) return Fail("it has no sampling rate", error);
    packet_ = Ffmpeg.packet_alloc();
    frame_ = Ffmpeg.frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) return Fail("out of memory", error);
    return FirstFrame(error);
  }

  double Rate() const override { return codec_->sample_rate; }
  // A container's duration is an estimate: the sound's end is found where decoding ends.
  std::optional<uint64_t> Frames() const override { return std::nullopt; }

  size_t Read(float* out, size_t most, std::string& error) override {
    size_t done = 0;
    while (done < most) {
      if (held_ < frame_->nb_samples) {
        const int run = std::min(frame_->nb_samples - held_, static_cast<int>(most - done));
        for (int i = 0; i < run; ++i)
          out[done + static_cast<size_t>(i)] = LevelAt(*frame_, held_ + i);
        held_ += run;
        done += static_cast<size_t>(run);
        continue;
      }
      if (!NextFrame(error)) break;
    }
    return done;
  }

  bool Rewind(std::string& error) override {
    if (input_.stream() || Ffmpeg.seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD) < 0) {
      error = "it cannot seek back to its start";
      return false;
    }
    Ffmpeg.codec_flush_buffers(codec_);
    Ffmpeg.frame_unref(frame_);
    held_ = 0;
    draining_ = false;
    finished_ = false;
    return true;
  }

 private:
  bool Fail(const std::string& why, std::string& error) {
    error = why;
    return false;
  }

  // Decodes the first frame now, so that a sound that cannot be decoded at all is refused at
  // its start instead of playing as silence. An MP4/M4A whose index (moov) comes after its
  // data cannot be read from a stream: the demuxer finds the index only by reading past the
  // data, which a stream cannot give again.
  bool FirstFrame(std::string& error) {
    std::string reason;
    if (NextFrame(reason) || reason.empty() || input_.interrupted()) return true;
    if (input_.stream() && std::strstr(format_->iformat->name, "mp4") != nullptr) {
      return Fail(
          "an MP4/M4A whose index is at its end cannot be read from a stream; give its "
          "path, or move the index first: ffmpeg -i IN -c copy -movflags +faststart "
          "OUT.m4a",
          error);
    }
    return Fail(reason, error);
  }

  // The next decoded frame into frame_; false at the end (or on an error, with `error` set).
  bool NextFrame(std::string& error) {
    held_ = 0;
    while (!finished_) {
      const int received = Ffmpeg.codec_receive_frame(codec_, frame_);
      if (received == 0) return true;
      if (received == AVERROR_EOF) break;
      if (received != AVERROR(EAGAIN)) {
        error = FfmpegError(received);
        break;
      }
      if (draining_) break;
      const int read = Ffmpeg.read_frame(format_, packet_);
      if (read < 0) {
        // The end of the input (or an input that failed): the decoder gives what it holds.
        if (read != AVERROR_EOF && !input_.interrupted()) error = FfmpegError(read);
        draining_ = true;
        Ffmpeg.codec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) {
        const int sent = Ffmpeg.codec_send_packet(codec_, packet_);
        // A damaged packet is skipped, as players do.
        (void)sent;
      }
      Ffmpeg.packet_unref(packet_);
    }
    finished_ = true;
    frame_->nb_samples = 0;
    return false;
  }

  SoundInput& input_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int held_ = 0;  // samples of frame_ already given
  bool draining_ = false;
  bool finished_ = false;
};

}  // namespace

bool FfmpegBuilt() {
  return true;
}

std::unique_ptr<SoundDecoder> OpenFfmpegDecoder(SoundInput& input, std::string& error) {
  if (!LoadFfmpeg(error)) return nullptr;
  auto decoder = std::make_unique<FfmpegDecoder>(input);
  if (!decoder->Open(error)) return nullptr;
  return decoder;
}

}  // namespace signals

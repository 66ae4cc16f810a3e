// The FFmpeg decoder: libavformat finds the first audio stream of the container (M4A, MP4,
// MKV, WebM, ASF, ...), libavcodec decodes it (AAC, ALAC, Opus, Vorbis, WMA, ...), and its
// first channel is taken as float levels, whatever the decoder's sample format. The bytes come
// through a custom I/O context from the SoundInput, so that a stream is read as it comes and its
// waits can be ended. FFmpeg's messages are kept quiet: what matters reaches the user as one
// line.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstring>

#include "signal/sound_decoder.h"

namespace signals {
namespace {

// The I/O context's buffer.
constexpr int IoBufferBytes = 64 * 1024;

std::string FfmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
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
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const auto at = static_cast<size_t>(planar ? i : i * channels);
  const uint8_t* data = frame.data[0];
  switch (av_get_packed_sample_fmt(format)) {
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
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_ != nullptr) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  bool Open(std::string& error) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(IoBufferBytes));
    if (buffer == nullptr) return Fail("out of memory", error);
    io_ = avio_alloc_context(buffer, IoBufferBytes, 0, &input_, ReadBytes, nullptr,
                             input_.stream() ? nullptr : SeekBytes);
    if (io_ == nullptr) {
      av_free(buffer);
      return Fail("out of memory", error);
    }
    io_->seekable = input_.stream() ? 0 : AVIO_SEEKABLE_NORMAL;
    format_ = avformat_alloc_context();
    if (format_ == nullptr) return Fail("out of memory", error);
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    int code = avformat_open_input(&format_, nullptr, nullptr, nullptr);
    if (code < 0) return Fail(FfmpegError(code), error);
    code = avformat_find_stream_info(format_, nullptr);
    if (code < 0) return Fail(FfmpegError(code), error);
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream_ = static_cast<int>(i);
        break;
      }
    }
    if (stream_ < 0) return Fail("it holds no sound (no audio stream)", error);
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (decoder == nullptr) {
      return Fail(
          std::string("no decoder for its ") + avcodec_get_name(parameters->codec_id) + " sound",
          error);
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, parameters) < 0) {
      return Fail("cannot set up its decoder", error);
    }
    codec_->thread_count = 1;
    code = avcodec_open2(codec_, decoder, nullptr);
    if (code < 0) return Fail(FfmpegError(code), error);
    if (codec_->sample_rate < 1) return Fail("it has no sampling rate", error);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) return Fail("out of memory", error);
    return true;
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
    if (input_.stream() || av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD) < 0) {
      error = "it cannot seek back to its start";
      return false;
    }
    avcodec_flush_buffers(codec_);
    av_frame_unref(frame_);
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

  // The next decoded frame into frame_; false at the end (or on an error, with `error` set).
  bool NextFrame(std::string& error) {
    held_ = 0;
    while (!finished_) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received == 0) return true;
      if (received == AVERROR_EOF) break;
      if (received != AVERROR(EAGAIN)) {
        error = FfmpegError(received);
        break;
      }
      if (draining_) break;
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        // The end of the input (or an input that failed): the decoder gives what it holds.
        if (read != AVERROR_EOF && !input_.interrupted()) error = FfmpegError(read);
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) {
        const int sent = avcodec_send_packet(codec_, packet_);
        // A damaged packet is skipped, as players do.
        (void)sent;
      }
      av_packet_unref(packet_);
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
  av_log_set_level(AV_LOG_QUIET);
  auto decoder = std::make_unique<FfmpegDecoder>(input);
  if (!decoder->Open(error)) return nullptr;
  return decoder;
}

}  // namespace signals

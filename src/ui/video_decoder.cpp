/*
 * Opens a video file with FFmpeg and hands out its pictures as RGBA. open() builds the demuxer and
 * decoder inside Handles and gives up at the first failure, with the smart pointers releasing what
 * was made so far. next_frame() pulls a picture from the decoder, feeding it packets until one
 * comes out, then converts it and works out its time. The draining and ended flags carry the end
 * of the file from one call to the next.
 */
#include "ui/video_decoder.h"

#include <cstddef>
#include <limits>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace kestrune::ui {
// The deleters name the handles' types, so they cannot live in an
// anonymous namespace.
namespace video_handles {

// FFmpeg's close and free calls take the address of the pointer and null it; here that is the
// deleter's own parameter, so the unique_ptr is unaffected.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

}  // namespace video_handles

namespace {

// Larger pictures are refused rather than allocated: no intro is 8K.
constexpr int kLargestSide = 8192;

// av_strerror writes a generic text even for a code it does not know, so the result is usable
// without checking its return value.
std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

template <typename T>
Result<T> av_failure(const std::string& what, int code) {
    std::string message = what;
    message += ": ";
    message += av_text(code);
    return Result<T>::failure(message);
}

}  // namespace

// Members are destroyed in reverse order, so the scaler, frame, packet and decoder go before the
// file they were fed from.
struct VideoDecoder::Handles {
    std::unique_ptr<AVFormatContext, video_handles::FormatCloser> format;
    std::unique_ptr<AVCodecContext, video_handles::CodecFreer> codec;
    std::unique_ptr<AVPacket, video_handles::PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, video_handles::FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<SwsContext, video_handles::ScalerFreer> scaler;
    int stream = -1;
    double time_base = 0;
    bool draining = false;  // the file is read; the decoder gives what it holds
    bool ended = false;     // the end or a failure: nothing more comes
};

VideoDecoder::VideoDecoder(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
VideoDecoder::~VideoDecoder() = default;

int VideoDecoder::width() const { return handles_->codec->width; }
int VideoDecoder::height() const { return handles_->codec->height; }

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const std::string& path) {
    using Opened = std::unique_ptr<VideoDecoder>;
    // Failures come back as results; the libraries' own lines on stderr
    // would only repeat them.
    av_log_set_level(AV_LOG_QUIET);
    auto handles = std::make_unique<Handles>();
    // The member initialisers of Handles allocate these two and cannot report a failure, so it is
    // caught here.
    if (!handles->packet || !handles->frame) return Result<Opened>::failure("Out of memory for the video");

    AVFormatContext* format = nullptr;
    if (const int opened = avformat_open_input(&format, path.c_str(), nullptr, nullptr); opened < 0) {
        return av_failure<Opened>("Could not open " + path, opened);
    }
    // Ownership is taken only now: when opening fails, avformat_open_input frees the context
    // itself.
    handles->format.reset(format);
    if (const int found = avformat_find_stream_info(format, nullptr); found < 0) {
        return av_failure<Opened>("Could not read " + path, found);
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) return Result<Opened>::failure(path + " holds no video", ErrorCode::not_found);
    handles->stream = stream;
    const AVStream* video = format->streams[stream];
    // Seconds per timestamp tick: with a time base of 1/90000, a stamp of 180000 is 2 seconds.
    handles->time_base = av_q2d(video->time_base);

    handles->codec.reset(avcodec_alloc_context3(codec));
    if (!handles->codec) return Result<Opened>::failure("Out of memory for the video decoder");
    // Brings over the size and codec setup data found in the file, which the decoder needs before
    // it is opened.
    if (const int copied = avcodec_parameters_to_context(handles->codec.get(), video->codecpar); copied < 0) {
        return av_failure<Opened>("Could not set up the decoder", copied);
    }
    if (const int ready = avcodec_open2(handles->codec.get(), codec, nullptr); ready < 0) {
        return av_failure<Opened>("Could not open the decoder", ready);
    }
    const int width = handles->codec->width;
    const int height = handles->codec->height;
    if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) {
        return Result<Opened>::failure(path + " has no usable picture size");
    }
    // The constructor is private, so std::make_unique could not call it.
    return Result<Opened>::success(Opened(new VideoDecoder(std::move(handles))));
}

// The decoder is asked for a picture before more of the file is read, because one packet may yield
// several pictures or none. The loop is left by break with a picture in h.frame. After the end or
// a failure, ended stays set and later calls return no picture.
Result<std::optional<VideoFrame>> VideoDecoder::next_frame() {
    using Next = std::optional<VideoFrame>;
    Handles& h = *handles_;
    while (!h.ended) {
        const int received = avcodec_receive_frame(h.codec.get(), h.frame.get());
        if (received == 0) break;
        if (received == AVERROR_EOF) {
            h.ended = true;
            return Result<Next>::success(std::nullopt);
        }
        if (received != AVERROR(EAGAIN)) {
            h.ended = true;
            return av_failure<Next>("The video could not be decoded", received);
        }
        // The decoder wants more input but the file is finished, so this counts as the end;
        // reading on could loop forever.
        if (h.draining) {
            h.ended = true;
            return Result<Next>::success(std::nullopt);
        }
        const int read = av_read_frame(h.format.get(), h.packet.get());
        if (read == AVERROR_EOF) {
            h.draining = true;
            // A null packet tells the decoder that no more input comes, so it releases the
            // pictures it held back for reordering. Without it the last ones would be lost.
            static_cast<void>(avcodec_send_packet(h.codec.get(), nullptr));
            continue;
        }
        if (read < 0) {
            h.ended = true;
            return av_failure<Next>("The video could not be read", read);
        }
        int sent = 0;
        // Packets of other streams, such as sound, are skipped with sent left at 0. Each packet
        // read is unreferenced either way, or its buffer would leak.
        if (h.packet->stream_index == h.stream) sent = avcodec_send_packet(h.codec.get(), h.packet.get());
        av_packet_unref(h.packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            h.ended = true;
            return av_failure<Next>("The video could not be decoded", sent);
        }
    }
    if (h.ended) return Result<Next>::success(std::nullopt);

    const AVFrame& frame = *h.frame;
    // A stream may change size midway; every picture is shown at its own.
    if (frame.width < 1 || frame.height < 1 || frame.width > kLargestSide || frame.height > kLargestSide) {
        h.ended = true;
        av_frame_unref(h.frame.get());
        return Result<Next>::failure("The video holds a picture of no usable size");
    }
    // sws_getCachedContext keeps the old scaler if size and format are unchanged, and otherwise
    // frees it and makes another. The unique_ptr therefore releases it first, or it could be freed
    // twice. Source and target sizes are equal, so only the pixel format changes.
    h.scaler.reset(sws_getCachedContext(h.scaler.release(), frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!h.scaler) {
        h.ended = true;
        av_frame_unref(h.frame.get());
        return Result<Next>::failure("The video's pictures cannot be converted");
    }
    VideoFrame picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.rgba.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
    // RGBA is a single plane, so only the first row pointer and stride are set. A picture 1920
    // wide has a stride of 7680 bytes, with no padding between rows.
    std::uint8_t* rows[4] = {picture.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {frame.width * 4, 0, 0, 0};
    sws_scale(h.scaler.get(), frame.data, frame.linesize, 0, frame.height, rows, strides);
    const std::int64_t stamp = frame.best_effort_timestamp;
    // A picture without a timestamp gets 0 seconds. Otherwise the stream's start is subtracted if
    // known: with a time base of 1/1000, a stamp of 1500 and a start of 500 give 1.5 - 0.5 = 1
    // second.
    picture.seconds = stamp == AV_NOPTS_VALUE ? 0 : static_cast<double>(stamp) * h.time_base;
    const std::int64_t start = h.format->streams[h.stream]->start_time;
    if (stamp != AV_NOPTS_VALUE && start != AV_NOPTS_VALUE) picture.seconds -= static_cast<double>(start) * h.time_base;
    // Released only after the conversion and the timestamp have been read, since frame refers to
    // this same object.
    av_frame_unref(h.frame.get());
    return Result<Next>::success(std::move(picture));
}

}  // namespace kestrune::ui

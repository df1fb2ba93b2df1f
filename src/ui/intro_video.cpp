/*
 * Plays the intro clip in its own borderless window and reports how it ended. play_intro opens the
 * decoder first, since the window's size comes from the video, then takes one frame at a time,
 * waits until it is due and hands it to the window to draw. Input arrives through GLFW callbacks
 * that set a flag, which the waiting loop reads after polling. GLFW must be initialised
 * beforehand, and the window and its texture are released whichever way playback returns.
 */
#include "ui/intro_video.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include "ui/intro_layout.h"
#include "ui/video_decoder.h"

namespace kestrune::ui {
namespace {

using IntroClock = std::chrono::steady_clock;

// The intro window and its picture, released on every path. Its callbacks
// note an ending key or click through the window's user pointer.
class IntroWindow {
public:
    // Takes over the window. The callbacks find this object through the stored pointer, so it must
    // stay at one address, which is why copying is deleted and it is held by unique_ptr.
    explicit IntroWindow(GLFWwindow* window) : window_(window) {
        glfwSetWindowUserPointer(window_, this);
        glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
            // Only a press counts: releasing a key that was already down when the window opened
            // does not end the intro.
            if (action == GLFW_PRESS && intro_ends_on_key(key)) {
                static_cast<IntroWindow*>(glfwGetWindowUserPointer(w))->dismissed_ = true;
            }
        });
        glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
            if (action == GLFW_PRESS && intro_ends_on_button(button)) {
                static_cast<IntroWindow*>(glfwGetWindowUserPointer(w))->dismissed_ = true;
            }
        });
        // The texture calls below work on the current context, so this must come first.
        glfwMakeContextCurrent(window_);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    ~IntroWindow() {
        // The texture goes while its context is still current, and the window last. No context is
        // current afterwards, so a caller with its own window must make that one current again
        // before drawing.
        glDeleteTextures(1, &texture_);
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window_);
    }
    IntroWindow(const IntroWindow&) = delete;
    IntroWindow& operator=(const IntroWindow&) = delete;

    // Closing the window counts as dismissing the intro.
    bool dismissed() const { return dismissed_ || glfwWindowShouldClose(window_) == GLFW_TRUE; }

    // The top part of the picture, stretched over the whole window.
    void show(const VideoFrame& frame) {
        glBindTexture(GL_TEXTURE_2D, texture_);
        // Pixels are four bytes each, so every row length is a multiple of 4 and rows are read
        // without padding.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The stored size starts at 0 by 0, so the first frame allocates the texture; later frames
        // of the same size only overwrite its pixels.
        if (frame.width != texture_width_ || frame.height != texture_height_) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame.width, frame.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         frame.rgba.data());
            texture_width_ = frame.width;
            texture_height_ = frame.height;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                            frame.rgba.data());
        }
        int width = 0;
        int height = 0;
        // The viewport is in framebuffer pixels, which can differ from the window's size on a
        // scaled display.
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        // Row 0 of the picture is its top: the window's top edge.
        const float shown = kIntroShownHeight;
        // The window's bottom edge gets texture row 0.9 instead of 1, which cuts off the lowest
        // tenth of the picture.
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, 1);
        glTexCoord2f(1, 0);
        glVertex2f(1, 1);
        glTexCoord2f(1, shown);
        glVertex2f(1, -1);
        glTexCoord2f(0, shown);
        glVertex2f(-1, -1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glfwSwapBuffers(window_);
    }

private:
    GLFWwindow* window_;
    GLuint texture_ = 0;
    int texture_width_ = 0;
    int texture_height_ = 0;
    bool dismissed_ = false;
};

ScreenRect work_area() {
    // Used when there is no primary monitor to ask.
    ScreenRect area{0, 0, 1280, 720};
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr) {
        glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
    }
    return area;
}

Result<std::unique_ptr<IntroWindow>> open_intro_window(const ScreenRect& place) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // Kept hidden until it has been moved, so it does not flash up at a default position.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(place.width, place.height, kIntroWindowTitle, nullptr, nullptr);
    // Hints are global to GLFW and would otherwise apply to the next window created, so they are
    // reset even when creation failed.
    glfwDefaultWindowHints();
    if (window == nullptr) {
        return Result<std::unique_ptr<IntroWindow>>::failure("The intro window could not open");
    }
    glfwSetWindowPos(window, place.x, place.y);
    glfwShowWindow(window);
    return Result<std::unique_ptr<IntroWindow>>::success(std::make_unique<IntroWindow>(window));
}

}  // namespace

Result<IntroEnding> play_intro(const std::string& path, std::chrono::milliseconds limit) {
    Result<std::unique_ptr<VideoDecoder>> opened = VideoDecoder::open(path);
    if (!opened.ok()) return Result<IntroEnding>::failure(opened.error(), opened.code());
    VideoDecoder& decoder = *opened.value();
    const std::optional<ScreenRect> place = fit_intro_window(decoder.width(), decoder.height(), work_area());
    if (!place) return Result<IntroEnding>::failure("The intro has no picture");
    Result<std::unique_ptr<IntroWindow>> window = open_intro_window(*place);
    if (!window.ok()) return Result<IntroEnding>::failure(window.error());
    IntroWindow& intro = *window.value();

    const IntroClock::time_point start = IntroClock::now();
    // The limit runs on the clock from the start of playback, not on the video's own length.
    const IntroClock::time_point give_up = start + limit;
    while (true) {
        Result<std::optional<VideoFrame>> next = decoder.next_frame();
        if (!next.ok()) return Result<IntroEnding>::failure(next.error());
        // No error and no frame means the video has reached its end.
        if (!next.value()) return Result<IntroEnding>::success(IntroEnding::finished);
        const VideoFrame& frame = *next.value();
        // Each picture waits for its own time; events are answered while it
        // waits, so a key ends the intro at once.
        const auto due = start + std::chrono::duration_cast<IntroClock::duration>(
                                     std::chrono::duration<double>(std::max(frame.seconds, 0.0)));
        // Events are polled at least once per frame, even for one already due, so a decoder that
        // runs late cannot block a key press. A dismissal is checked before the time limit, and
        // the limit before the frame's time.
        for (;;) {
            glfwPollEvents();
            if (intro.dismissed()) return Result<IntroEnding>::success(IntroEnding::dismissed);
            const IntroClock::time_point now = IntroClock::now();
            if (now >= give_up) return Result<IntroEnding>::success(IntroEnding::time_limit);
            if (now >= due) break;
            // Sleeps until the nearer of the two times, or until an event arrives: with a frame
            // due in 40 ms and the limit in 25 ms, it waits at most 25. Both lie ahead at this
            // point, so the timeout is positive.
            glfwWaitEventsTimeout(std::chrono::duration<double>(std::min(due, give_up) - now).count());
        }
        intro.show(frame);
    }
}

Status play_intro_video(const std::string& exe_dir) {
    const std::optional<std::string> video = find_intro_video(exe_dir);
    // The separate code lets a caller tell an absent clip from one that failed to play.
    if (!video) return Status::failure("No intro video", ErrorCode::not_found);
    const Result<IntroEnding> played = play_intro(*video);
    // Finishing, being dismissed and reaching the time limit all count as success; only a failure
    // to open or decode is reported.
    if (!played.ok()) {
        std::string message = "The intro could not play: ";
        message += played.error();
        return Status::failure(message);
    }
    return Status{};
}

}  // namespace kestrune::ui

// The logo textures in a real OpenGL 3.3 core context (Mesa's software
// driver under Xvfb): the upload raises no GL error, clamps to the edge, and
// shutdown deletes the texture.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "ui/logo_cache.h"
#include "ui/logo_png_maker.h"
#include "ui/mesa_preload.h"
#include "support/test_paths.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;

std::string read_text_file(const std::string& path) {
    return kestrune::testing::file_text(path);
}

// Starts this same test program again inside a virtual X server, with a filter that selects only
// the disabled session below; an ordinary run skips that session. The result comes back through
// the exit code and the captured output.
TEST(LogoUploadUnderXvfb, ALogoUploadsWithNoGlError) {
    if (!kestrune::testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    std::filesystem::create_directories(test_paths::ui_artifacts());
    const std::string out = std::string(test_paths::ui_artifacts()) + "/logo_upload_stdout.txt";
    const std::string err = std::string(test_paths::ui_artifacts()) + "/logo_upload_stderr.txt";
    // The preload is for this program inside the server, not for the server.
    std::vector<std::string> command = {"xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp", "env"};
    const std::string preload = kestrune::testing::mesa_driver_preload();
    // With no driver to preload the variable is left out, and env simply runs the program that
    // follows it.
    if (!preload.empty()) command.push_back("LD_PRELOAD=" + preload);
    command.push_back(kestrune::testing::own_program_path());
    command.push_back("--gtest_also_run_disabled_tests");
    command.push_back("--gtest_filter=DISABLED_LogoUploadSession.*");
    kestrune::testing::ChildProcess session(command, kestrune::testing::current_environment(), out, err);
    ASSERT_TRUE(session.started());
    const std::optional<int> code = session.wait_for(300s);
    ASSERT_TRUE(code.has_value()) << "the Xvfb session did not end";
    EXPECT_EQ(*code, 0) << read_text_file(out) << read_text_file(err);
    // The exit code alone is not enough: a filter that matches no test also ends with 0, so the
    // output must show that one test passed.
    EXPECT_NE(read_text_file(out).find("[  PASSED  ] 1 test"), std::string::npos) << read_text_file(out);
}

// ---- Inside the Xvfb server ----

TEST(DISABLED_LogoUploadSession, UploadsA300By150LogoAsA128By64TextureAndDeletesItAtShutdown) {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    // Hints apply to windows created after them, so they must come before glfwCreateWindow. The
    // window stays hidden; only its context is needed.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "logo upload", nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "no OpenGL 3.3 core context";
    // OpenGL calls act on the thread's current context, so this must come before the error check
    // and the cache.
    glfwMakeContextCurrent(window);
    // Each call returns and clears one recorded error. Emptying them first means that later checks
    // concern only the logo code.
    while (glGetError() != GL_NO_ERROR) {
    }

    kestrune::testing::TempDir home;
    const std::string folder = home.str() + "/logos";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/SPY.png", std::ios::binary) << testing::make_png(300, 150, {20, 120, 220, 255});
    LogoStoreOptions options;
    options.folder = folder;
    options.base_url = "http://127.0.0.1:9";  // never reached: the logo is cached
    {
        // The inner block ends the cache's life while the window and its context still exist.
        LogoCache cache(options);
        // The first request only makes the logo known to the cache; upload_ready() then turns its
        // pixels into a texture, which the next request returns.
        EXPECT_FALSE(cache.texture_for("SPY").has_value()) << "drawn from a later frame on";
        cache.upload_ready();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::optional<LogoTexture> texture = cache.texture_for("SPY");
        ASSERT_TRUE(texture.has_value());
        EXPECT_EQ(texture->width, 128);
        EXPECT_EQ(texture->height, 64);
        EXPECT_EQ(glIsTexture(texture->name), GL_TRUE);

        // The queries below read whichever texture is bound.
        glBindTexture(GL_TEXTURE_2D, texture->name);
        GLint wrap_s = 0;
        GLint wrap_t = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
        // Repeating is OpenGL's default wrap mode and would blend the opposite edge into the
        // border when the texture is filtered.
        EXPECT_EQ(wrap_s, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(wrap_t, GL_CLAMP_TO_EDGE);
        GLint width = 0;
        GLint height = 0;
        // Asks OpenGL for the stored size, since the sizes checked above are only what the cache
        // reports.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        EXPECT_EQ(width, 128);
        EXPECT_EQ(height, 64);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        const LogoBox box = logo_box(texture->width, texture->height);
        // The longer side sets the scale: 16 / 128 = 0.125, and 64 * 0.125 = 8.
        EXPECT_FLOAT_EQ(box.width, 16.0F);
        EXPECT_FLOAT_EQ(box.height, 8.0F);

        cache.shutdown();
        // The name is still readable because this test holds its own copy of the record; OpenGL no
        // longer knows a texture by it.
        EXPECT_EQ(glIsTexture(texture->name), GL_FALSE);
        EXPECT_FALSE(cache.texture_for("SPY").has_value());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
}  // namespace kestrune::ui

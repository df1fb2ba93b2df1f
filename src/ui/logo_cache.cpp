/*
 * Connects the logo store, which loads and decodes, to OpenGL and ImGui, which hold and draw the
 * result. Drawing a symbol goes through texture_for, which prompts the store and returns a texture
 * only once one is ready. upload_ready turns decoded pixels into textures, so a logo asked for in
 * one frame appears in a later one. Texture names are created and deleted here while the store
 * merely remembers them, so shutdown has to run while the context still exists.
 */
#include "ui/logo_cache.h"

#include <cstdint>
#include <string>
#include <utility>

#include <GL/gl.h>
#include <imgui.h>

namespace kestrune::ui {
namespace {

// A texture of the pixels, or name 0 when none could be made.
LogoTexture upload_texture(const LogoPixels& pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return {};
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL_CLAMP is no wrap mode of a core context; clamping to the edge keeps
    // the border pixels from bleeding in from the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return LogoTexture{name, pixels.width, pixels.height};
}

// Name 0 stands for no texture, which is also what finish_upload returns when nothing was
// replaced.
void delete_texture(unsigned name) {
    if (name == 0) return;
    const GLuint gl_name = name;
    glDeleteTextures(1, &gl_name);
}

}  // namespace

LogoCache::LogoCache(LogoStoreOptions options) : store_(std::move(options)) {}

LogoCache::~LogoCache() { shutdown(); }

void LogoCache::request(std::string_view symbol) {
    if (!shut_down_) store_.ensure(symbol);
}

std::optional<LogoTexture> LogoCache::texture_for(std::string_view symbol) {
    if (shut_down_) return std::nullopt;
    // Asked again on each draw, so a failed logo is retried once its wait is over, without a
    // timer.
    store_.ensure(symbol);
    return store_.texture(symbol);
}

void LogoCache::upload_ready() {
    if (shut_down_) return;
    for (LogoUpload& upload : store_.take_decoded()) {
        // finish_upload hands back the name the store does not keep: the replaced texture or,
        // after shut-down, the new one.
        delete_texture(store_.finish_upload(upload.symbol, upload_texture(upload.pixels)));
    }
}

void LogoCache::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    for (const unsigned name : store_.shut_down()) delete_texture(name);
}

// The longer side fills 16 and the other follows the ratio: 128 x 64 gives 16 x 8, and 64 x 128
// gives 8 x 16.
LogoBox logo_box(int texture_width, int texture_height) {
    constexpr float kSide = 16.0F;
    if (texture_width < 1 || texture_height < 1) return {};
    if (texture_width < texture_height) {
        return {static_cast<float>(texture_width) / static_cast<float>(texture_height) * kSide, kSide};
    }
    return {kSide, static_cast<float>(texture_height) / static_cast<float>(texture_width) * kSide};
}

bool draw_logo(LogoCache* cache, std::string_view symbol) {
    if (cache == nullptr) return false;
    const std::optional<LogoTexture> texture = cache->texture_for(symbol);
    if (!texture) return false;
    const LogoBox box = logo_box(texture->width, texture->height);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->name)),
                 ImVec2(box.width, box.height), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    ImGui::SameLine(0.0F, kLogoGap);
    return true;
}

void logo_text(LogoCache* cache, std::string_view symbol) {
    // ImGui needs a terminated string, which a string_view does not promise.
    const std::string text(symbol);
    ImGui::PushID(text.c_str());
    draw_logo(cache, text);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopID();
}

bool logo_selectable(LogoCache* cache, std::string_view symbol, bool selected) {
    const std::string text(symbol);
    ImGui::PushID(text.c_str());
    draw_logo(cache, text);
    const bool clicked = ImGui::Selectable(text.c_str(), selected);
    ImGui::PopID();
    return clicked;
}

}  // namespace kestrune::ui

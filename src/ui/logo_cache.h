#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "ui/logo_store.h"

namespace kestrune::ui {

// Ticker logos as OpenGL textures, for the tables that draw a symbol. A logo
// is looked up the first time its symbol is drawn (from the logos folder of
// the data folder, else downloaded from the vendor's online host) and drawn
// from a later frame on; until then, and for a symbol without a logo, the
// symbol is drawn without one.
//
// Interface thread only (the thread that owns the OpenGL context): every
// member. The downloads run on the store's own workers and never touch a
// texture.
class LogoCache {
public:
    explicit LogoCache(LogoStoreOptions options = {});
    ~LogoCache();
    LogoCache(const LogoCache&) = delete;
    LogoCache& operator=(const LogoCache&) = delete;

    // Starts loading the symbol's logo when that is due; an invalid ticker
    // is never looked up.
    void request(std::string_view symbol);
    // The symbol's texture once uploaded (requesting it when not yet).
    std::optional<LogoTexture> texture_for(std::string_view symbol);
    // Once per frame, before the tabs draw: decodes what arrived and turns
    // it into textures.
    void upload_ready();
    // Ends the downloads and deletes every texture while the OpenGL context
    // still exists; later calls do nothing. The destructor calls it.
    void shutdown();

    LogoStore& store() { return store_; }

private:
    LogoStore store_;
    bool shut_down_ = false;
};

// The box a texture of that size is drawn in: at most 16 x 16, keeping its
// aspect (16 x 16 when a side is below 1).
struct LogoBox {
    float width = 16.0F;
    float height = 16.0F;
};
LogoBox logo_box(int texture_width, int texture_height);

// The room a logo takes before the text that follows it: its widest box and
// the gap after it.
inline constexpr float kLogoGap = 4.0F;
inline constexpr float kLogoRoom = 16.0F + kLogoGap;

// Inside an ImGui frame: draws the symbol's logo and stays on the same line,
// kLogoGap pixels before the next item. False, drawing nothing, without a cache or
// while the logo is not ready.
bool draw_logo(LogoCache* cache, std::string_view symbol);
// The logo, then the symbol as plain text, under the symbol's ID scope.
void logo_text(LogoCache* cache, std::string_view symbol);
// The logo, then the symbol as a selectable item; whether it was clicked.
bool logo_selectable(LogoCache* cache, std::string_view symbol, bool selected);

}  // namespace kestrune::ui

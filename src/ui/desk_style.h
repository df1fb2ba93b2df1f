#pragma once

struct ImGuiIO;

namespace kestrune::ui {

// The desk's dark style with orange accents, on the current ImGui context.
void apply_desk_style();

// The font file the desk draws with.
inline constexpr const char* kDeskFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr float kDeskFontPixels = 16.0F;

// The code points the desk's texts use: Latin-1, the dashes and ellipsis of
// U+2010 to U+2027, the arrows, Greek sigma, the minus and the inequality
// signs. Zero-terminated pairs, as ImGui takes them; static storage.
const unsigned short* desk_glyph_ranges();

// Loads the desk's font into the current context's atlas; when the file
// cannot be read, the built-in font. True when the desk's font loaded.
bool load_desk_font(ImGuiIO& io, const char* path = kDeskFontPath);

}  // namespace kestrune::ui

#pragma once

#include <cstdint>

// Sliders over the settings record's double and integer fields. UI thread,
// inside an ImGui frame.
namespace kestrune::ui {

// A float slider over a double field. The field is written only when the
// user moves the slider: merely drawing it never rounds the stored double to
// single precision. True when the value was edited this frame or an edit
// ended this frame (the frame to save in).
bool slider_double(const char* label, double* value, float min, float max, const char* format);

// An integer slider applied live: true when the value changed this frame or
// an edit ended this frame.
bool slider_int_live(const char* label, std::int32_t* value, std::int32_t min, std::int32_t max,
                     const char* format);

// An integer slider that stores every step but reports a change only when
// an edit ended, so the desk takes the value once, at release.
bool slider_int_on_release(const char* label, std::int32_t* value, std::int32_t min, std::int32_t max,
                           const char* format);

}  // namespace kestrune::ui

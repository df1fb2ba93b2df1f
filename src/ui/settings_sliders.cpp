#include "ui/settings_sliders.h"

#include <cfloat>
#include <cmath>

#include <imgui.h>

namespace kestrune::ui {
namespace {

// The double as the float slider shows it; a value outside float's range (or
// not a number) is shown at the slider's end instead of being converted with
// undefined behaviour.
float shown_as_float(double value, float min) {
    if (std::isnan(value)) return min;
    if (value > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (value < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(value);
}

}  // namespace

bool slider_double(const char* label, double* value, float min, float max, const char* format) {
    float shown = shown_as_float(*value, min);
    const bool edited = ImGui::SliderFloat(label, &shown, min, max, format);
    if (edited) *value = static_cast<double>(shown);
    return edited || ImGui::IsItemDeactivatedAfterEdit();
}

bool slider_int_live(const char* label, std::int32_t* value, std::int32_t min, std::int32_t max,
                     const char* format) {
    int shown = *value;
    const bool edited = ImGui::SliderInt(label, &shown, min, max, format);
    if (edited) *value = shown;
    return edited || ImGui::IsItemDeactivatedAfterEdit();
}

bool slider_int_on_release(const char* label, std::int32_t* value, std::int32_t min, std::int32_t max,
                           const char* format) {
    int shown = *value;
    if (ImGui::SliderInt(label, &shown, min, max, format)) *value = shown;
    return ImGui::IsItemDeactivatedAfterEdit();
}

}  // namespace kestrune::ui

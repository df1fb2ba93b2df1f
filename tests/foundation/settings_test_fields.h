/*
 * Finds a field of a SettingsRecord by its name at run time: for_each_settings_field walks the
 * record, and each spec's name is compared with the wanted one. The helpers read a number, write a
 * number or hand back the field's spec. A name that matches nothing throws std::invalid_argument,
 * so a misspelt name fails the test instead of passing on a default value.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/settings/settings_record.h"

namespace kestrune::testing {

// Numeric fields by name, so tests can hold their expectations as plain data.
inline double number_field(const SettingsRecord& record, std::string_view name) {
    double result = 0.0;
    bool found = false;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Decided at compile time for each field type. Text and bool fields get an empty body,
            // so asking for one of them by name ends in the throw below.
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                if (spec.name == name) {
                    result = static_cast<double>(value);
                    found = true;
                }
            }
        },
        record);
    if (!found) throw std::invalid_argument("no numeric settings field " + std::string(name));
    return result;
}

inline void set_number_field(SettingsRecord& record, std::string_view name, double number) {
    bool found = false;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                if (spec.name == name) {
                    // The cast goes to the field's own type, so 2.7 written to an integer field is
                    // stored as 2.
                    value = static_cast<T>(number);
                    found = true;
                }
            }
        },
        record);
    if (!found) throw std::invalid_argument("no numeric settings field " + std::string(name));
}

inline SettingsFieldSpec field_spec(std::string_view name) {
    SettingsRecord record;
    // The null name marks that nothing has matched yet; the other members are only placeholders.
    SettingsFieldSpec found{nullptr, SettingsFieldKind::Text, SettingsFieldPlace::Unkeyed, no_clamp};
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto&) {
            if (spec.name == name) found = spec;
        },
        record);
    if (found.name == nullptr) throw std::invalid_argument("no settings field " + std::string(name));
    return found;
}

}  // namespace kestrune::testing

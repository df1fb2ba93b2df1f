#pragma once

// One piece of the stream readers' kernel (stream_readers_kernel_internal.h): the
// out-of-line members of the pull reader, compiled once per target.
namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET {
namespace {

// A received message keeps this much room after its text, so it is parsed
// where it lies.
static_assert(kWebSocketSpareBytes >= simdjson::SIMDJSON_PADDING);

// A parser grown past this by an outsized message is replaced before the next
// ordinary one, so a stream thread does not keep the memory for good.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim_json_blanks(std::string_view text) {
    while (!text.empty() && is_json_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_json_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the digits at `at`.
std::size_t digits_at(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - at;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? and nothing else.
bool is_json_number(std::string_view text) {
    std::size_t at = text.starts_with('-') ? 1 : 0;
    const std::size_t whole = digits_at(text, at);
    if (whole == 0 || (whole > 1 && text[at] == '0')) return false;
    at += whole;
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction = digits_at(text, at + 1);
        if (fraction == 0) return false;
        at += 1 + fraction;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t exponent = digits_at(text, at);
        if (exponent == 0) return false;
        at += exponent;
    }
    return at == text.size();
}

}  // namespace

// Integers keep their exact value for their text; one too large for 64 bits
// is a floating number, as a full parse reads it.
error_code read_number(ondemand::value& value, Field& out) {
    ondemand::number_type type;
    if (const error_code error = value.get_number_type().get(type)) return error;
    if (type == ondemand::number_type::signed_integer && value.get_int64().get(out.signed_value) == simdjson::SUCCESS) {
        out.kind = Field::Kind::signed_integer;
        return simdjson::SUCCESS;
    }
    if (type == ondemand::number_type::unsigned_integer &&
        value.get_uint64().get(out.unsigned_value) == simdjson::SUCCESS) {
        out.kind = Field::Kind::unsigned_integer;
        return simdjson::SUCCESS;
    }
    if (const error_code error = read_json_double(value, out.number)) return error;
    out.kind = Field::Kind::floating;
    return simdjson::SUCCESS;
}

error_code read_long_exponent(std::string_view token, double& out) {
    const std::string_view number = trim_json_blanks(token);
    if (!is_json_number(number)) return simdjson::NUMBER_ERROR;
    // strtod in the C locale, as the full parse reads numbers: an exponent
    // far below the smallest double gives 0, far above it infinity.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text(number);
    out = strtod_l(text.c_str(), nullptr, c_locale);
    return std::isfinite(out) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
}

std::string field_text(const Field& field) {
    switch (field.kind) {
        case Field::Kind::string: return std::string(field.text);
        case Field::Kind::signed_integer: return std::to_string(field.signed_value);
        case Field::Kind::unsigned_integer: return std::to_string(field.unsigned_value);
        case Field::Kind::floating: return std::isfinite(field.number) ? format_fixed(field.number, 6) : std::string();
        default: return {};
    }
}

error_code ValueWalker::enter(ondemand::value& value) {
    ondemand::json_type type;
    if (const error_code error = value.type().get(type)) return error;
    switch (type) {
        case ondemand::json_type::array: {
            ondemand::array array;
            if (const error_code error = value.get_array().get(array)) return error;
            Frame frame;
            frame.in_array = true;
            if (const error_code error = array.begin().get(frame.element)) return error;
            if (too_deep()) return simdjson::DEPTH_ERROR;
            frames_.push_back(frame);
            return simdjson::SUCCESS;
        }
        case ondemand::json_type::object: {
            ondemand::object object;
            if (const error_code error = value.get_object().get(object)) return error;
            Frame frame;
            if (const error_code error = object.begin().get(frame.member)) return error;
            if (too_deep()) return simdjson::DEPTH_ERROR;
            frames_.push_back(frame);
            return simdjson::SUCCESS;
        }
        case ondemand::json_type::number: {
            double number = 0;
            return read_json_double(value, number);
        }
        case ondemand::json_type::string: return skip_string(value, escapes_);
        case ondemand::json_type::boolean: {
            bool flag = false;
            return value.get_bool().get(flag);
        }
        case ondemand::json_type::null: {
            bool is_null = false;
            if (const error_code error = value.is_null().get(is_null)) return error;
            return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
        }
    }
    return simdjson::TAPE_ERROR;
}

error_code ValueWalker::check_nested(ondemand::value& value) {
    frames_.clear();
    error_code error = enter(value);
    while (error == simdjson::SUCCESS && !frames_.empty()) {
        Frame& frame = frames_.back();
        // An iterator moves on only once the child it points at was read, and
        // compares to its end by whether its container is still open.
        if (frame.in_array) {
            if (frame.visited) ++frame.element;
            frame.visited = true;
            if (!(frame.element != frame.element)) {
                frames_.pop_back();
                continue;
            }
            ondemand::value child;
            error = (*frame.element).get(child);
            if (error == simdjson::SUCCESS) error = enter(child);
        } else {
            if (frame.visited) ++frame.member;
            frame.visited = true;
            if (!(frame.member != frame.member)) {
                frames_.pop_back();
                continue;
            }
            auto member = *frame.member;
            error = member.error();
            std::string_view key;
            if (error == simdjson::SUCCESS) error = member.value_unsafe().unescaped_key().get(key);
            if (error == simdjson::SUCCESS) error = enter(member.value_unsafe().value());
        }
    }
    frames_.clear();
    return error;
}

MessageReader::MessageReader() = default;
MessageReader::~MessageReader() = default;

error_code MessageReader::open(const StreamText& text, bool cut_at_nul, ondemand::document& document) {
    whole_ = text.text;
    std::string_view view = text.text;
    std::size_t readable = text.readable;
    // A full parse skips a byte-order mark at the start.
    if (view.starts_with(kByteOrderMark)) {
        view.remove_prefix(kByteOrderMark.size());
        readable -= kByteOrderMark.size();
    }
    cut_at_nul_ = cut_at_nul;
    if (cut_at_nul_) view = view.substr(0, view.find('\0'));
    unpadded_ = view;
    if (parser_.capacity() > kKeptCapacity && view.size() <= kKeptCapacity) parser_ = ondemand::parser();
    // Every level opens with a byte of its own, so a depth limit of the
    // capacity never refuses a message a full parse would take.
    if (parser_.capacity() < view.size() || parser_.max_depth() <= view.size()) {
        const std::size_t capacity = std::max(parser_.capacity(), view.size());
        if (const error_code error = parser_.allocate(capacity, std::max(parser_.max_depth(), capacity + 1))) {
            return error;
        }
    }
    if (readable < view.size() + simdjson::SIMDJSON_PADDING) {
        padded_.reserve(view.size() + simdjson::SIMDJSON_PADDING);
        padded_.assign(view);
        view = padded_;
        readable = padded_.capacity();
    }
    return parser_.iterate(view, readable).get(document);
}

error_code MessageReader::check_scalar_document(ondemand::document& document, ondemand::json_type type) {
    switch (type) {
        case ondemand::json_type::number: {
            double number = 0;
            const error_code error = document.get_double().get(number);
            if (error == simdjson::NUMBER_ERROR) return read_long_exponent(trim_json_blanks(unpadded_), number);
            if (error) return error;
            break;
        }
        case ondemand::json_type::string: {
            std::string_view text;
            if (const error_code error = document.get_string().get(text)) return error;
            break;
        }
        default: {
            // The literals are compared as they stand: the parser's own check
            // of a lone literal looks at the wrong byte after it.
            const std::string_view literal = trim_json_blanks(unpadded_);
            return literal == "true" || literal == "false" || literal == "null" ? simdjson::SUCCESS
                                                                                : simdjson::T_ATOM_ERROR;
        }
    }
    return at_end(document);
}

error_code MessageReader::at_end(ondemand::document& document) {
    // Past the last token there is no location; anything else is trailing
    // text or a reader that stopped early.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS ? simdjson::SUCCESS
                                                                           : simdjson::TRAILING_CONTENT;
}

bool MessageReader::nested_too_deep_past_nul() const {
    // The full parse tells the nesting from the whole text, what follows a
    // NUL included; before the NUL the walk has told it already.
    return cut_at_nul_ && json_nests_deeper_than(whole_, kJsonParseMaxDepth);
}

MessageReader& thread_reader() {
    thread_local MessageReader reader;
    return reader;
}

}  // namespace kestrune::stream_json::KESTRUNE_STREAM_TARGET

#include "core/JsonReading.hpp"

#include <limits>

namespace hearthmill {

using nlohmann::json;

namespace {

// Builds the document from the parser's events, as the library's own reader
// does, but skips every object or array that opens deeper than the limit and
// leaves a marker in its place. Nothing of a skipped subtree is allocated.
class DepthLimitedBuilder {
  public:
    DepthLimitedBuilder(json& root, int limit) : root_(root), limit_(limit) {}

    bool null() { return add(json(nullptr)); }
    bool boolean(bool v) { return add(json(v)); }
    bool number_integer(json::number_integer_t v) { return add(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return add(json(v)); }
    bool string(json::string_t& v) { return add(json(std::move(v))); }
    bool binary(json::binary_t& v) { return add(json::binary(std::move(v))); }
    bool key(json::string_t& k) {
        if (skipped_ == 0) {
            key_ = std::move(k);
        }
        return true;
    }
    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

  private:
    // Places v in the open container (or as the root) and returns where it
    // now lives.
    json* place(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // A repeated key keeps its last value.
        auto& object = parent.get_ref<json::object_t&>();
        return &object.insert_or_assign(std::move(key_), std::move(v)).first->second;
    }
    bool add(json v) {
        if (skipped_ == 0) {
            place(std::move(v));
        }
        return true;
    }
    bool open(json container) {
        if (skipped_ > 0 || static_cast<int>(stack_.size()) >= limit_) {
            if (skipped_++ == 0) {
                place(droppedSubtree());
            }
            return true;
        }
        // An open container is the last element of its parent, and nothing
        // is added to the parent until it closes, so the pointer stays valid.
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        if (skipped_ > 0) {
            --skipped_;
        } else {
            stack_.pop_back();
        }
        return true;
    }

    static json droppedSubtree() { return json::binary({}); }

    json& root_;
    int limit_;
    std::vector<json*> stack_;
    std::size_t skipped_ = 0;
    json::string_t key_;
};

} // namespace

std::optional<json> parseJsonDocument(std::string_view data, std::string* description) {
    json document;
    DepthLimitedBuilder builder(document, maxDocumentDepth);
    if (!json::sax_parse(data.begin(), data.end(), &builder, json::input_format_t::json, true,
                         false)) {
        if (description) {
            *description = "the document is not valid JSON";
        }
        return std::nullopt;
    }
    return document;
}

bool isDroppedSubtree(const json& value) {
    // JSON text never yields a binary value, so one can only be the marker.
    return value.is_binary();
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const std::string* lenientText(const json& value) {
    return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

// 1.0 and 1e3 are not integers here: the CLI writes integers plainly, and a
// fraction where a count or an id belongs is a different shape of document.
std::optional<std::int64_t> readInteger(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    }
    return std::nullopt;
}

bool isStringArray(const json& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const auto& element : value) {
        if (!element.is_string()) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::string>> readStringArray(const json& value) {
    if (!isStringArray(value)) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        out.push_back(element.get<std::string>());
    }
    return out;
}

} // namespace hearthmill

/*
 * Keeps booleans and byte strings in memory and mirrors them to a JSON file. The constructor loads
 * the file through decode(); each setter changes values_ first and then has save() encode and
 * replace the whole file. Booleans are stored as JSON booleans and byte strings as an object whose
 * "data" member is base64. Setters return nothing, so a failed write shows only in lastError_,
 * which synchronize() reports.
 */
#include "FileUserDefaults.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "AtomicFile.hpp"
#include "FileSystem.hpp"
#include "HomeDirectory.hpp"
#include "PayloadDecoding.hpp"

namespace hearthmill::platform {

namespace {

using nlohmann::json;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and a shorter tail is padded with '='. "Ma" gives n =
// 0x4D6100, whose top sextets 19, 22 and 4 are T, W and E, so the result is "TWE=".
std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs under two bytes. The
    // unsigned char casts stop bytes from 0x80 up from sign-extending over their neighbours in n.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) {
            n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        }
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Strict inverse of base64(): a length not divisible by four, a character outside the alphabet or
// misplaced padding gives nullopt. Empty text is valid and gives an empty value.
std::optional<std::string> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the last two places of the final group. Elsewhere '=' reaches
            // sextet(), which rejects it, and the pad check below rejects "TQ=A", where a
            // character follows the padding.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) {
                return std::nullopt;
            }
            v[k] = sextet(c);
            if (v[k] < 0) {
                return std::nullopt;
            }
        }
        const std::uint32_t n =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        // Each '=' drops one byte: "TWE=" has pad 1 and yields the two bytes of "Ma", while pad 2
        // yields one byte.
        if (pad < 2) {
            out += static_cast<char>((n >> 8) & 0xFF);
        }
        if (pad < 1) {
            out += static_cast<char>(n & 0xFF);
        }
    }
    return out;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

std::string FileUserDefaults::standardPath() {
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "/Hearthmill/defaults.json";
}

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
    load();
}

FileUserDefaults::Decoded FileUserDefaults::decode(std::string_view bytes) {
    Decoded out;
    // Depth-limited, so no file can recurse the reader without bound.
    const auto parsed = parseJsonDocument(bytes);
    if (!parsed || !parsed->is_object()) {
        out.damaged = true;
        return out;
    }
    for (const auto& [key, value] : parsed->items()) {
        if (value.is_boolean()) {
            out.values.insert_or_assign(key, Value(value.get<bool>()));
            continue;
        }
        std::optional<std::string> decoded;
        // Other members of the object are ignored. A number, a string, or an object without a
        // valid "data" string leaves decoded empty.
        if (value.is_object()) {
            const auto data = value.find("data");
            if (data != value.end() && data->is_string()) {
                decoded = unbase64(data->get_ref<const std::string&>());
            }
        }
        if (!decoded) {
            // One unreadable entry spoils only itself; the file still counts as
            // damaged so it is kept aside before the next write.
            out.damaged = true;
            continue;
        }
        out.values.insert_or_assign(key, Value(std::move(*decoded)));
    }
    return out;
}

std::string FileUserDefaults::encode(const Values& values) {
    json document = json::object();
    for (const auto& [key, value] : values) {
        if (const auto* flag = std::get_if<bool>(&value)) {
            document[key] = *flag;
        } else {
            document[key] = json{{"data", base64(std::get<std::string>(value))}};
        }
    }
    // Keys come from this app; error_handler replace keeps a stray byte from
    // throwing.
    return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

void FileUserDefaults::load() {
    // A missing file is a normal first start: the store stays empty and is not marked damaged.
    if (::access(path_.c_str(), F_OK) != 0) {
        return;
    }
    const auto bytes = readWholeFile(path_, sizeLimit).bytes;
    if (!bytes) {
        damaged_ = true;
        return;
    }
    auto decoded = decode(*bytes);
    values_ = InMemoryUserDefaults(std::move(decoded.values));
    damaged_ = decoded.damaged;
}

void FileUserDefaults::save() {
    // On failure the change stays in values_ and the file is untouched. The next save() writes the
    // whole map, so it carries the earlier change along.
    if (int e = makeDirectories(directoryOf(path_), 0700)) {
        lastError_ = e;
        return;
    }
    // Must come before the replacement, which would overwrite the damaged file. setAside_ limits
    // it to one rename, since a second would move the newly written store over the kept copy;
    // damaged_ stays set for foundDamaged().
    if (damaged_ && !setAside_) {
        ::rename(path_.c_str(), (path_ + ".damaged").c_str());
        setAside_ = true;
    }
    lastError_ = replaceFileAtomically(path_, encode(values_.values()), 0600);
}

std::optional<std::string> FileUserDefaults::data(std::string_view key) const {
    return values_.data(key);
}

std::optional<bool> FileUserDefaults::boolean(std::string_view key) const {
    return values_.boolean(key);
}

void FileUserDefaults::setData(std::string_view key, std::string value) {
    values_.setData(key, std::move(value));
    save();
}

void FileUserDefaults::setBoolean(std::string_view key, bool value) {
    values_.setBoolean(key, value);
    save();
}

void FileUserDefaults::remove(std::string_view key) {
    // Removing an absent key changes nothing, so the file is not rewritten and lastError_ keeps
    // its earlier result.
    if (!values_.contains(key)) {
        return;
    }
    values_.remove(key);
    save();
}

bool FileUserDefaults::synchronize() {
    // Writes nothing itself. It reflects only the latest save(), and is true before the first one
    // even if loading found damage.
    return lastError_ == 0;
}

} // namespace hearthmill::platform

/*
 * Stores boolean and byte-string settings by key in one JSON file that several processes may
 * write. A setter queues its change and tries at once to write it: under a lock file, the current
 * file is reread, the queued changes are laid over it, and the result replaces the file. Changes
 * stay queued when that fails, so lookups still answer with them and the next setter tries them
 * again. Lookups check the queue first, then a cached copy that is reloaded when the file's
 * identity differs. That cache changes inside const methods.
 */
#include "platform/FileUserDefaults.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/JsonReading.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HomeDirectory.hpp"

namespace hearthmill::platform {

namespace {

using nlohmann::json;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding. Three bytes become one 24-bit number cut into four 6-bit indexes:
// "Man" is 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One or two bytes may remain; they go to the top of the 24 bits and the group is padded: "M"
    // gives "TQ==", "Ma" gives "TWE=".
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

// The inverse of `alphabet`; -1 for a character outside it, '=' included, so misplaced padding is
// rejected by the caller.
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

// Strict: no whitespace, a length divisible by four, nullopt at the first bad character. Empty
// text decodes to an empty string, so an empty value survives the round trip.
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
            // Padding may stand in the third or fourth place of the last group; the pad test below
            // then refuses a letter after it, as in "TQ=A".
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
        // Each '=' removes one output byte: "TQ==" has pad 2 and yields just "M".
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

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An exclusive flock on the lock file, held until destroyed (closing the
// descriptor releases it, also when the process is killed).
class WriteLock {
  public:
    explicit WriteLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // Bounded: a writer holds the lock for one write; anything longer is
        // not one of ours, and a stalled main thread is worse than a lost write.
        const auto giveUp = std::chrono::steady_clock::now() +
                            std::chrono::duration<double>(FileUserDefaults::lockWaitSeconds);
        // Polls every 5 ms, because a blocking flock has no timeout.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= giveUp) {
                error_ = errno == EINTR ? EWOULDBLOCK : errno;
                return;
            }
            const timespec pause{0, 5'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    ~WriteLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    // 0 when held.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// Temporary files of writes that never finished (the writer was killed).
// Only called under the lock, so no write in progress is touched.
void removeStrayTemporaries(const std::string& path) {
    const std::string folder = directoryOf(path);
    const std::string prefix = nameOf(path) + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

std::string FileUserDefaults::standardPath() {
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + "/Hearthmill/defaults.json";
}

FileUserDefaults::FileUserDefaults(std::string path) : path_(std::move(path)) {
    refresh(true);
}

FileUserDefaults::Decoded FileUserDefaults::decode(std::string_view bytes) {
    Decoded out;
    // Depth-limited, so no file can recurse the reader without bound.
    const auto parsed = parseJsonDocument(bytes);
    if (!parsed || !parsed->is_object()) {
        out.damaged = true;
        return out;
    }
    // A boolean is stored bare, and bytes as an object with base64 under "data": {"a": true, "b":
    // {"data": "TQ=="}} gives a = true and b = "M".
    for (const auto& [key, value] : parsed->items()) {
        if (value.is_boolean()) {
            out.values.insert_or_assign(key, Value(value.get<bool>()));
            continue;
        }
        std::optional<std::string> decoded;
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

std::optional<FileUserDefaults::Identity> FileUserDefaults::identityNow() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // Absence is an answer that can be compared and cached; nullopt means the state is unknown
        // and makes refresh read again.
        if (errno == ENOENT || errno == ENOTDIR) {
            return Identity{};
        }
        return std::nullopt;
    }
    // The modification time is folded into nanoseconds, 5 s and 7 ns becoming 5000000007, so two
    // writes within one second can still differ.
    return Identity{true, st.st_dev, st.st_ino, st.st_size,
                    std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void FileUserDefaults::refresh(bool force) const {
    const auto identity = identityNow();
    if (!force && identity && identity == seen_) {
        return;
    }
    // Recorded from before the read: if the file is replaced in between, the next call sees
    // another identity and reloads.
    seen_ = identity;
    values_.clear();
    damaged_ = false;
    if (identity && !identity->exists) {
        return;
    }
    const auto bytes = readWholeFile(path_, sizeLimit).bytes;
    if (!bytes) {
        damaged_ = true;
        return;
    }
    auto decoded = decode(*bytes);
    values_ = std::move(decoded.values);
    damaged_ = decoded.damaged;
}

// The pointer refers into unsaved_ or values_, so it holds only until the next change or reload;
// the getters below copy at once.
const FileUserDefaults::Value* FileUserDefaults::find(std::string_view key) const {
    if (const auto pending = unsaved_.find(key); pending != unsaved_.end()) {
        // A queued removal hides the value the file still has.
        return pending->second ? &*pending->second : nullptr;
    }
    refresh();
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

int FileUserDefaults::write() {
    if (int e = makeDirectories(directoryOf(path_), 0700)) {
        return e;
    }
    // Held to the end of the method: the reread, merge and replacement must be one step, or
    // another process's write in between would be lost.
    const WriteLock lock(lockPath());
    if (lock.error() != 0) {
        return lock.error();
    }
    removeStrayTemporaries(path_);
    // What the file holds now, whoever wrote it last.
    refresh(true);
    // Only the queued keys are touched, so settings written by others stay: a file with a and b,
    // with b removed and c set in the queue, becomes a and c.
    Values merged = values_;
    for (const auto& [key, change] : unsaved_) {
        if (change) {
            merged.insert_or_assign(key, *change);
        } else if (const auto found = merged.find(key); found != merged.end()) {
            merged.erase(found);
        }
    }
    // A damaged file is rewritten even when the values match, since its unreadable entries are not
    // in values_.
    if (!damaged_ && merged == values_) {
        return 0; // already so
    }
    // Moved aside under one fixed name, so a later damaged file replaces an earlier one. The
    // readable entries are already in merged.
    if (damaged_ && seen_ && seen_->exists) {
        ::rename(path_.c_str(), (path_ + ".damaged").c_str());
    }
    if (int e = replaceFileAtomically(path_, encode(merged), 0600)) {
        return e;
    }
    values_ = std::move(merged);
    damaged_ = false;
    // Taken while the lock is held, so the next lookup recognizes our own write and skips the
    // reload.
    seen_ = identityNow();
    return 0;
}

void FileUserDefaults::change(std::string_view key, Change value) {
    // A second change to a key replaces the queued one. Success clears the whole queue, since
    // write carries all of it.
    unsaved_.insert_or_assign(std::string(key), std::move(value));
    lastError_ = write();
    if (lastError_ == 0) {
        unsaved_.clear();
    }
}

std::optional<std::string> FileUserDefaults::data(std::string_view key) const {
    const Value* value = find(key);
    // A key holding the other type reads as absent; nothing is converted.
    const auto* bytes = value ? std::get_if<std::string>(value) : nullptr;
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

std::optional<bool> FileUserDefaults::boolean(std::string_view key) const {
    const Value* value = find(key);
    const auto* flag = value ? std::get_if<bool>(value) : nullptr;
    return flag ? std::optional<bool>(*flag) : std::nullopt;
}

void FileUserDefaults::setData(std::string_view key, std::string value) {
    change(key, Value(std::move(value)));
}

void FileUserDefaults::setBoolean(std::string_view key, bool value) {
    change(key, Value(value));
}

void FileUserDefaults::remove(std::string_view key) {
    change(key, std::nullopt);
}

bool FileUserDefaults::synchronize() {
    // Writes nothing itself: the setters have already tried, so this reports how the latest
    // attempt went.
    return lastError_ == 0;
}

} // namespace hearthmill::platform

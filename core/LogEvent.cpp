/*
 * Turns a log event into JSON in two ways: as a library value, and as one finished line of text.
 * The text path runs from encodeLogLine through small helpers for the nested objects, all
 * appending to one string through a shared LineWriter. The writer handles commas and escaping but
 * does not sort, so the calls themselves must be made in key order. Text that is not valid UTF-8
 * sets a lasting flag, and encodeLogLine checks it once at the end. A field added to one path has
 * to be added to the other, or the two disagree.
 */
#include "core/LogEvent.hpp"

#include <charconv>
#include <cmath>

namespace hearthmill {

// The switch has no default, so a compiler can warn when a new kind is left out; the return after
// it serves only a value outside the enumerators.
std::string_view toWire(LogEventKind kind) {
    switch (kind) {
    case LogEventKind::transition:
        return "transition";
    case LogEventKind::recovery:
        return "recovery";
    case LogEventKind::repeat:
        return "repeat";
    case LogEventKind::refresh:
        return "refresh";
    }
    return "transition";
}

std::int64_t logLevel(DiagnosticOutcome outcome) {
    switch (outcome) {
    case DiagnosticOutcome::failed:
        return 50;
    case DiagnosticOutcome::denied:
        return 40;
    case DiagnosticOutcome::available:
    case DiagnosticOutcome::missing:
    case DiagnosticOutcome::notNeeded:
        return 30;
    }
    return 30;
}

// The order of assignment does not matter here, since the library's object sorts its keys.
// Optional fields that are unset leave their key out altogether rather than writing null.
nlohmann::json LogEvent::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    // A double keeps the sub-millisecond fraction; the writer prints the
    // shortest text that reads back to the same value.
    j["time"] = millisecondsSince1970(time);
    j["level"] = level;
    j["component"] = component;
    j["appVersion"] = appVersion;
    if (cliVersion) {
        j["cliVersion"] = *cliVersion;
    }
    j["osVersion"] = osVersion;
    j["appEnv"] = appEnv;
    j["runId"] = runId;
    j["requestId"] = requestId;
    j["event"] = toWire(event);
    j["diagnostic"] = diagnostic.toJson();
    j["count"] = count;
    j["lostWrites"] = lostWrites;
    if (trigger) {
        j["trigger"] = toWire(*trigger);
    }
    if (durationMs) {
        j["durationMs"] = *durationMs;
    }
    if (cli) {
        j["cli"] = cli->toJson();
    }
    if (snapshot) {
        j["snapshot"] = snapshot->toJson();
    }
    return j;
}

namespace {

// Length of the UTF-8 sequence at `i`, or 0 when it is not valid (overlong
// forms, surrogates and code points past U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned, because a plain char may be signed and 0xC3 would then compare
    // as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes C0 and C1 could only spell ASCII in two bytes, so the range starts at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // The second byte has a narrower range after some leads: E0 80 would spell a value below
        // U+0800, which fits in two bytes, and ED A0 would begin the surrogate U+D800.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // By the same rule F0 80 would spell a value that fits in three bytes, and F4 90 would
        // already be U+110000.
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test must come first: it stops the evaluation before a byte past the end is read
    // when a sequence is cut short.
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Printable ASCII that the writer copies as it is.
constexpr bool isPlain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

// Appends compact JSON to a string. The only state between calls is whether a comma is due, so
// each opening call needs its matching close, and each value must follow a key or, in an array,
// beginValue.
class LineWriter {
  public:
    explicit LineWriter(std::string& out) : out_(out) {}

    bool ok() const { return ok_; }

    void open() {
        out_ += '{';
        first_ = true;
    }
    void close() {
        out_ += '}';
        // The closed object is itself an entry of whatever surrounds it, so the next sibling needs
        // a comma.
        first_ = false;
    }
    // Keys are our own ASCII names, written as they are.
    void key(std::string_view name) {
        if (!first_) {
            out_ += ',';
        }
        out_ += '"';
        out_ += name;
        out_ += "\":";
        first_ = false;
    }
    // A key that comes from data, escaped like any text.
    void textKey(std::string_view name) {
        if (!first_) {
            out_ += ',';
        }
        text(name);
        out_ += ':';
        first_ = false;
    }
    // Called before each array element; openNested writes no comma of its own.
    void beginValue() {
        if (!first_) {
            out_ += ',';
        }
        first_ = false;
    }
    void openArray() {
        out_ += '[';
        first_ = true;
    }
    void closeArray() {
        out_ += ']';
        first_ = false;
    }
    void openNested() {
        out_ += '{';
        first_ = true;
    }

    // Writes s quoted and escaped. Each turn of the loop consumes a plain run, one multi-byte
    // sequence or one escaped character.
    void text(std::string_view s) {
        out_ += '"';
        for (std::size_t i = 0; i < s.size();) {
            // Most of a line is plain ASCII: copied a run at a time.
            std::size_t plain = i;
            while (plain < s.size() && isPlain(static_cast<unsigned char>(s[plain]))) {
                ++plain;
            }
            if (plain > i) {
                out_.append(s, i, plain - i);
                i = plain;
                continue;
            }
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const std::size_t length = utf8SequenceLength(s, i);
                if (length == 0) {
                    // Leaves the string without its closing quote. Later calls still append, but
                    // the flag is not set back, so the caller must discard the whole output.
                    ok_ = false;
                    return;
                }
                out_.append(s, i, length);
                i += length;
                continue;
            }
            escaped(c);
            ++i;
        }
        out_ += '"';
    }
    // One ASCII character that is not plain.
    void escaped(unsigned char c) {
        static constexpr char hex[] = "0123456789abcdef";
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '/':
            out_ += "\\/";
            break;
        case '\b':
            out_ += "\\b";
            break;
        case '\f':
            out_ += "\\f";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            if (c < 0x20) {
                out_ += "\\u00";
                out_ += hex[c >> 4];
                out_ += hex[c & 0x0F];
            } else {
                out_ += static_cast<char>(c);
            }
        }
    }
    void integer(std::int64_t value) {
        // The longest value, the lowest 64-bit integer, takes 20 characters, and to_chars adds no
        // terminator.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        out_.append(buf, end);
    }
    // The shortest fixed-point text that reads back to the same double, with
    // ".0" on whole numbers so the value still reads as a fraction.
    void real(double value) {
        // JSON has no spelling for infinity or NaN.
        if (!std::isfinite(value)) {
            out_ += "null";
            return;
        }
        // Fixed notation can be long: the largest double has 309 digits, and the tiniest ones need
        // over 320 characters.
        char buf[400];
        const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
        out_.append(buf, end);
        // A time of 1500 comes out as "1500" and gets ".0", while 1500.25 already has its point
        // and stays as it is.
        if (std::string_view(buf, static_cast<std::size_t>(end - buf)).find('.') ==
            std::string_view::npos) {
            out_ += ".0";
        }
    }

    // Preferred over the general overload for an optional. An empty one writes neither key nor
    // comma, so the comma state is untouched.
    template <class T> void field(std::string_view name, const std::optional<T>& value) {
        if (value) {
            key(name);
            put(*value);
        }
    }
    template <class T> void field(std::string_view name, const T& value) {
        key(name);
        put(value);
    }

  private:
    void put(const std::string& s) { text(s); }
    void put(std::string_view s) { text(s); }
    void put(std::int64_t v) { integer(v); }

    // Borrowed: the string must outlive the writer.
    std::string& out_;
    // True right after an opening bracket, when the next entry takes no comma.
    bool first_ = true;
    bool ok_ = true;
};

// Expects the key to be written already. The fields stand in sorted order, which nothing checks.
void writeDiagnostic(LineWriter& w, const ClientDiagnostic& d) {
    w.openNested();
    w.field("code", d.code);
    w.field("domain", d.domain);
    w.field("operation", toWire(d.operation));
    w.field("outcome", toWire(d.outcome));
    w.field("underlyingCode", d.underlyingCode);
    w.field("underlyingDomain", d.underlyingDomain);
    w.close();
}

void writeReport(LineWriter& w, const CliRefreshReport& report) {
    w.openNested();
    w.key("requests");
    w.openArray();
    for (const auto& r : report.requests) {
        // With two requests this gives [{...},{...}]: the first call finds the array just opened
        // and writes no comma, the second finds a closed object before it. No requests gives [].
        w.beginValue();
        w.openNested();
        w.field("durationMs", r.durationMs);
        w.field("requestId", r.requestId);
        w.field("route", r.route);
        w.field("status", r.status);
        w.close();
    }
    w.closeArray();
    w.key("stageMs");
    // std::map keeps the stage names in byte order, the order of sorted keys.
    w.openNested();
    for (const auto& [stage, ms] : report.stageMs) {
        // Stage names come from the report, so they are escaped, and a malformed one fails the
        // whole line.
        w.textKey(stage);
        w.integer(ms);
    }
    w.close();
    w.close();
}

void writeSnapshot(LineWriter& w, const RefreshSnapshot& snapshot) {
    w.openNested();
    w.field("ageMs", snapshot.ageMs);
    // A snapshot without a skip reason is reported as "drawn".
    w.field("outcome", snapshot.skipped ? toWire(*snapshot.skipped) : std::string_view("drawn"));
    w.field("sequence", snapshot.sequence);
    w.close();
}

} // namespace

std::optional<std::string> encodeLogLine(const LogEvent& e) {
    std::string out;
    // Room for a line of ordinary size without regrowing; a longer one still fits, as the string
    // grows.
    out.reserve(640);
    LineWriter w(out);
    w.open();
    // From here to the closing brace the calls follow the byte order of the keys, with "cli"
    // before "cliVersion" because a prefix sorts first. A new field belongs at its sorted place.
    w.field("appEnv", e.appEnv);
    w.field("appVersion", e.appVersion);
    if (e.cli) {
        w.key("cli");
        writeReport(w, *e.cli);
    }
    w.field("cliVersion", e.cliVersion);
    w.field("component", e.component);
    w.field("count", e.count);
    w.key("diagnostic");
    writeDiagnostic(w, e.diagnostic);
    w.field("durationMs", e.durationMs);
    w.field("event", toWire(e.event));
    w.field("level", e.level);
    w.field("lostWrites", e.lostWrites);
    w.field("osVersion", e.osVersion);
    w.field("requestId", e.requestId);
    w.field("runId", e.runId);
    if (e.snapshot) {
        w.key("snapshot");
        writeSnapshot(w, *e.snapshot);
    }
    w.key("time");
    w.real(millisecondsSince1970(e.time));
    if (e.trigger) {
        w.field("trigger", toWire(*e.trigger));
    }
    w.close();
    // Checked only after everything is written, since any text along the way may have failed.
    if (!w.ok()) {
        return std::nullopt;
    }
    return out;
}

} // namespace hearthmill

#pragma once

// The CLI's loosely typed item objects and their conversion into menu items.
// Reading (readRawItem) enforces the strict keys; conversion never fails as a
// whole, it only leaves things out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/JsonDocument.hpp"
#include "core/MenuModel.hpp"
#include "core/Time.hpp"

namespace hearthmill {

struct RawItem;

// Texts and string arrays point into the parsed document, which outlives the
// raw items; they are copied once, into the menu model.
using RawText = const std::string_view*;
using RawArgv = const JsonValue*; // checked to be an array of strings

struct RawAgent {
    RawText id = nullptr;
    RawText icon = nullptr;
    RawText lastActivityAt = nullptr;
    RawText status = nullptr;
    RawText statusLabel = nullptr;
    // Read only when the row is built, at this depth: most agents have one,
    // and a raw item of its own on the heap cost more than reading it twice
    // would.
    const JsonValue* harness = nullptr;
    int harnessDepth = 0;
};

struct RawFocus {
    RawText tty = nullptr;
    std::optional<std::int64_t> appPid;
};

struct RawItem {
    RawText type = nullptr;
    RawText title = nullptr;
    RawText subtitle = nullptr;
    RawText trailing = nullptr;
    RawText mark = nullptr;
    RawText name = nullptr;
    RawText state = nullptr;
    RawText checkedAt = nullptr;
    RawText url = nullptr;
    RawText file = nullptr;
    RawText copy = nullptr;
    RawText badge = nullptr;
    std::optional<std::vector<RawItem>> items;
    RawArgv run = nullptr;
    RawArgv terminal = nullptr;
    std::optional<bool> diagnostics;
    std::optional<RawAgent> agent;
    std::optional<RawFocus> focus;
    std::optional<BackgroundAction> background;
    std::unique_ptr<RawItem> dismiss;
    std::unique_ptr<RawItem> presentation;
    RawArgv reportClick = nullptr;
};

// Why reading failed, for the invalid-payload description.
struct RawReadError {
    std::string description;
};

// Reads one item object. A strict key of the wrong JSON type (here or in a
// nested item under "items") fails; lenient keys that cannot be read are
// left absent. `depth` counts nesting so a hostile document cannot recurse
// without bound.
std::optional<RawItem> readRawItem(const JsonValue& value, int depth, RawReadError& error);
// The same, into an item that starts empty; false leaves it part-read.
bool readRawItemInto(const JsonValue& value, int depth, RawItem& item, RawReadError& error);

// Reads an array of item objects strictly.
std::optional<std::vector<RawItem>> readRawItems(const JsonValue& value, int depth,
                                                 RawReadError& error);

// The strings of a value already checked to be an array of strings.
std::optional<Argv> argvOf(RawArgv value);

std::optional<MenuVerb> menuVerb(const RawItem& item);
// Whether menuVerb gives a verb, without building it.
bool hasVerb(const RawItem& item);
std::optional<MenuItem> menuItem(const RawItem& item, Instant now);
std::vector<MenuItem> menuItems(const std::vector<RawItem>& list, Instant now);

// The payload's "cliUpdate" metadata.
struct CliUpdateMetadata {
    std::int64_t startIndex = 0;
    std::int64_t itemCount = 0;
    CliUpdate::Phase state = CliUpdate::Phase::available;
    std::optional<std::string> target;
    std::optional<std::string> detail;
    Argv run;
    std::string logPath;
};

std::optional<CliUpdateMetadata> readCliUpdateMetadata(const JsonValue& value);

// An item list (as readRawItems reads it, strictly) converted in the same
// pass, with the update window applied when the metadata allows it. Past
// `keep` rows each row is judged and counted in leftOut, not kept; the update
// row is kept wherever it falls, after the rows kept, so a caller that shows
// only the first `keep` still sees its state.
std::optional<std::vector<MenuItem>> readMenuItems(const JsonValue& list,
                                                   const std::optional<CliUpdateMetadata>& update,
                                                   const std::string& cliVersion, Instant now,
                                                   std::size_t keep, std::size_t& leftOut,
                                                   RawReadError& error);

} // namespace hearthmill

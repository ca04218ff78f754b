/*
 * Turns a menu payload's JSON into the rows of the menu, in two passes. The first reads each JSON
 * object into a raw item whose texts and string arrays point into the JSON value, so that value
 * must outlive the raw item; the second copies what a row needs into a menu item. A wrongly typed
 * plain key fails the whole list, while an unreadable nested extra such as an agent or a focus
 * counts as absent. The top-level list goes through a two-slot window with a row cap and an update
 * row, and submenus are converted recursively without a cap.
 */
#include "core/ItemConversion.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/AgeText.hpp"

namespace hearthmill {

namespace {

// Handed to wordedAge with an action's title and the age of its agent's last activity.
constexpr std::string_view ageDot = " \u00B7 ";

// Strict string key: null is absent, a string is read, anything else fails.
bool strictText(const JsonValue& value, RawText& out) {
    // Null succeeds but leaves out untouched, so the member keeps the null it was built with and
    // reads as a missing key.
    if (value.isNull()) {
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    // Borrowed, not copied: the pointer is good for as long as the JSON value lives.
    out = &value.text();
    return true;
}

// Keeps a pointer to the array itself once its elements are known to be strings; argvOf makes the
// copy later, and relies on this check when it takes each element's text.
bool strictStrings(const JsonValue& value, RawArgv& out) {
    if (value.isNull()) {
        return true;
    }
    if (!isStringArray(value)) {
        return false;
    }
    out = &value;
    return true;
}

// All or nothing: argv, progress and detail must each be there with the right type, or the item
// has no background action. An empty argv is still accepted here and is passed over by verbCase.
std::optional<BackgroundAction> readBackground(const JsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const JsonValue* argv = value.find("argv");
    const JsonValue* progress = value.find("progress");
    const JsonValue* detail = value.find("detail");
    if (!argv || !progress || !detail || !progress->isString() || !detail->isString()) {
        return std::nullopt;
    }
    auto args = readStringArray(*argv);
    if (!args) {
        return std::nullopt;
    }
    return BackgroundAction{std::move(*args), std::string(progress->text()),
                            std::string(detail->text())};
}

// A lenient nested item: unreadable means absent, and never fails the payload.
std::unique_ptr<RawItem> lenientItem(const JsonValue& value, int depth) {
    // The error goes into a throwaway, so a bad key inside a dismiss or presentation object costs
    // that object alone and leaves no message behind.
    if (!value.isObject()) {
        return nullptr;
    }
    RawReadError ignored;
    auto item = std::make_unique<RawItem>();
    return readRawItemInto(value, depth, *item, ignored) ? std::move(item) : nullptr;
}

// Wrongly typed keys do not fail the agent. Which of them a row needs is decided later:
// appendActionItem asks for id and icon before it makes an agent row.
std::optional<RawAgent> readAgent(const JsonValue& value, int depth) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    RawAgent agent;
    for (const auto& [key, v] : value.members()) {
        if (key == "id") {
            agent.id = lenientText(v);
        } else if (key == "icon") {
            agent.icon = lenientText(v);
        } else if (key == "lastActivityAt") {
            agent.lastActivityAt = lenientText(v);
        } else if (key == "status") {
            agent.status = lenientText(v);
        } else if (key == "statusLabel") {
            agent.statusLabel = lenientText(v);
        } else if (key == "harness") {
            // The harness is only pointed to, with the depth it sits at, and is read by
            // harnessAction once an agent row is really built. Rows that are counted but not built
            // never pay for it.
            agent.harness = &v;
            agent.harnessDepth = depth + 1;
        }
    }
    return agent;
}

// Either half may be missing. The test that both are present, and that the pid is in range, is in
// verbCase.
std::optional<RawFocus> readFocus(const JsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    RawFocus focus;
    if (const JsonValue* tty = value.find("tty")) {
        focus.tty = lenientText(*tty);
    }
    if (const JsonValue* pid = value.find("appPid")) {
        focus.appPid = readInteger(*pid);
    }
    return focus;
}

// A report is kept only as 3 or 5 strings beginning with the fixed command word; another shape
// drops the report, not the item. The size is tested before front(), which needs a non-empty
// array.
RawArgv readClickReport(const JsonValue& value) {
    if (!isStringArray(value) || (value.size() != 3 && value.size() != 5) ||
        value.elements().front().text() != "report-agent-click") {
        return nullptr;
    }
    return &value;
}

// Returns false so that a reader can report and fail in one expression; the key is quoted in the
// message to show which one was wrong.
bool fail(RawReadError& error, std::string_view key, const char* expected) {
    error.description = "item key \"" + std::string(key) + "\" is not " + expected;
    return false;
}

std::optional<std::string> text(RawText t) {
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

// A dismiss object counts only with both a title and a verb; without either the row is still
// shown, just without a way to dismiss it.
std::optional<MenuAction> dismissAction(const RawItem& item) {
    if (!item.dismiss || !item.dismiss->title) {
        return std::nullopt;
    }
    auto verb = menuVerb(*item.dismiss);
    if (!verb) {
        return std::nullopt;
    }
    return MenuAction(std::string(*item.dismiss->title), std::move(*verb));
}

// Limited to the two row types that can carry an attached action. This also keeps the conversion
// from recursing, since a presentation of type "action" or "submenu" is never converted here.
std::optional<MenuItem> presented(const RawItem& item, Instant now) {
    if (!item.presentation || !item.presentation->type ||
        (*item.presentation->type != "status" && *item.presentation->type != "connection")) {
        return std::nullopt;
    }
    return menuItem(*item.presentation, now);
}

// A case appended as it stands: MenuItem takes its case by value, which
// moved a large row twice more.
template <class Case> void appendCase(std::vector<MenuItem>& out, Case&& value) {
    // A cheap separator is placed first, then its variant is switched to the wanted case, so the
    // value is moved straight into the vector's element.
    out.emplace_back(MenuItem::Separator{})
        .value.template emplace<std::decay_t<Case>>(std::forward<Case>(value));
}

// Lenient: a harness that cannot be read is left out. The raw item is made
// only for an object; building and clearing one for every agent cost more
// than the rest of its row.
std::optional<MenuAction> harnessAction(const JsonValue* value, int depth) {
    // Null means the agent had no harness key.
    if (value == nullptr || !value->isObject()) {
        return std::nullopt;
    }
    RawItem h;
    RawReadError ignored;
    // This read checks the depth too, so a harness nested beyond the limit is dropped like an
    // unreadable one.
    if (!readRawItemInto(*value, depth, h, ignored) || !h.title) {
        return std::nullopt;
    }
    auto verb = menuVerb(h);
    if (!verb) {
        return std::nullopt;
    }
    return MenuAction(std::string(*h.title), std::move(*verb), argvOf(h.reportClick),
                      text(h.badge));
}

// Appends exactly one row and returns true, or appends nothing and returns false. The title and
// verb are the only requirements, and makesRow repeats them to count rows without building them,
// so the two must change together. The row's shape is then chosen in order: presented status or
// connection, agent row, plain action.
bool appendActionItem(std::vector<MenuItem>& out, const RawItem& item, Instant now) {
    if (!item.title) {
        return false;
    }
    auto verb = menuVerb(item);
    if (!verb) {
        return false;
    }
    std::optional<Instant> activity;
    // A time that does not parse leaves activity empty, and the title is shown without an age.
    if (item.agent && item.agent->lastActivityAt) {
        activity = parseMenuTime(*item.agent->lastActivityAt);
    }
    std::string title =
        activity ? wordedAge(*item.title, ageDot, menuAge(secondsBetween(*activity, now)))
                 : std::string(*item.title);
    // Moves the title and the verb out, so it may run once per item. Each branch below that calls
    // it returns straight afterwards.
    auto action = [&] {
        return MenuAction(std::move(title), std::move(*verb), argvOf(item.reportClick),
                          text(item.badge));
    };

    // When the presentation is missing or makes no row, control falls through to the agent and
    // plain forms, so the action itself is not lost.
    if (auto p = presented(item, now)) {
        if (auto* status = p->as<MenuItem::Status>()) {
            status->action.emplace(action());
            out.push_back(std::move(*p));
            return true;
        }
        if (auto* connection = p->as<MenuItem::Connection>()) {
            connection->action.emplace(action());
            out.push_back(std::move(*p));
            return true;
        }
    }

    if (item.agent && item.agent->id && item.agent->icon) {
        auto harness = harnessAction(item.agent->harness, item.agent->harnessDepth);
        appendCase(out, MenuItem::Agent{
                            AgentRow{std::string(*item.agent->id), std::string(*item.agent->icon),
                                     text(item.agent->status), text(item.agent->statusLabel),
                                     std::move(harness), action()}});
        return true;
    }
    appendCase(out, MenuItem::Action{action()});
    return true;
}

// Wraps appendActionItem for callers that want a single item, using a one-element vector as
// scratch space.
std::optional<MenuItem> actionItem(const RawItem& item, Instant now) {
    std::vector<MenuItem> one;
    one.reserve(1);
    if (!appendActionItem(one, item, now)) {
        return std::nullopt;
    }
    return std::move(one.front());
}

} // namespace

// Null gives no argv, whereas an empty array gives an argv with no elements; menuVerb keeps that
// difference. The elements must already be known to be strings, as strictStrings and
// readClickReport ensure.
std::optional<Argv> argvOf(RawArgv value) {
    if (!value) {
        return std::nullopt;
    }
    Argv out;
    out.reserve(value->size());
    for (const auto& element : value->elements()) {
        out.emplace_back(element.text());
    }
    return out;
}

namespace {

// One key of an item, read into its member: false fails the item.
struct MemberReader {
    // Must be unique in the table and not empty, because slotOf reads its first and last
    // characters.
    std::string_view key;
    bool (*read)(const JsonValue& value, int depth, RawItem& item, RawReadError& error);
    // What a value of the wrong type is not; null where the reader words the
    // error itself.
    const char* expected;
};

// The member pointer is a template argument, so each text key gets a plain function that fits the
// table's function pointer.
template <RawText RawItem::*member>
bool textMember(const JsonValue& value, int, RawItem& item, RawReadError&) {
    return strictText(value, item.*member);
}

template <RawArgv RawItem::*member>
bool stringsMember(const JsonValue& value, int, RawItem& item, RawReadError&) {
    return strictStrings(value, item.*member);
}

// Never fails the item: an unreadable nested object leaves a null pointer. The depth grows by one
// so that nested dismiss or presentation objects still meet the limit.
template <std::unique_ptr<RawItem> RawItem::*member>
bool nestedMember(const JsonValue& value, int depth, RawItem& item, RawReadError&) {
    item.*member = lenientItem(value, depth + 1);
    return true;
}

bool agentMember(const JsonValue& value, int depth, RawItem& item, RawReadError&) {
    item.agent = readAgent(value, depth + 1);
    return true;
}

bool backgroundMember(const JsonValue& value, int, RawItem& item, RawReadError&) {
    item.background = readBackground(value);
    return true;
}

// Null is taken as absent and a Boolean is stored, false included; a string such as "yes" fails
// the item.
bool diagnosticsMember(const JsonValue& value, int, RawItem& item, RawReadError&) {
    if (value.isBoolean()) {
        item.diagnostics = value.boolean();
    }
    return value.isBoolean() || value.isNull();
}

bool focusMember(const JsonValue& value, int, RawItem& item, RawReadError&) {
    item.focus = readFocus(value);
    return true;
}

// Unlike the other nested members this one is strict, so one bad child fails its parent and in
// turn the whole payload. The message is already set by readRawItems, which is why the table has
// no expected wording for this key.
bool itemsMember(const JsonValue& value, int depth, RawItem& item, RawReadError& error) {
    if (value.isNull()) {
        return true;
    }
    // The list takes one level and its elements another, so the children of an item at depth 2 are
    // read at depth 4.
    item.items = readRawItems(value, depth + 1, error);
    return item.items.has_value();
}

bool reportClickMember(const JsonValue& value, int, RawItem& item, RawReadError&) {
    item.reportClick = readClickReport(value);
    return true;
}

constexpr const char* aString = "a string";
constexpr const char* strings = "an array of strings";

// The keys an item has; other keys are ignored.
constexpr std::array<MemberReader, 22> memberReaders{{
    {"agent", agentMember, nullptr},
    {"background", backgroundMember, nullptr},
    {"badge", textMember<&RawItem::badge>, aString},
    {"checkedAt", textMember<&RawItem::checkedAt>, aString},
    {"copy", textMember<&RawItem::copy>, aString},
    {"diagnostics", diagnosticsMember, "a Boolean"},
    {"dismiss", nestedMember<&RawItem::dismiss>, nullptr},
    {"file", textMember<&RawItem::file>, aString},
    {"focus", focusMember, nullptr},
    {"items", itemsMember, nullptr},
    {"mark", textMember<&RawItem::mark>, aString},
    {"name", textMember<&RawItem::name>, aString},
    {"presentation", nestedMember<&RawItem::presentation>, nullptr},
    {"reportClick", reportClickMember, nullptr},
    {"run", stringsMember<&RawItem::run>, strings},
    {"state", textMember<&RawItem::state>, aString},
    {"subtitle", textMember<&RawItem::subtitle>, aString},
    {"terminal", stringsMember<&RawItem::terminal>, strings},
    {"title", textMember<&RawItem::title>, aString},
    {"trailing", textMember<&RawItem::trailing>, aString},
    {"type", textMember<&RawItem::type>, aString},
    {"url", textMember<&RawItem::url>, aString},
}};

// A key's slot in readerSlots: its length and its first and last letters,
// chosen so that no two keys of the table share one; a key is then found
// with one comparison.
constexpr std::size_t slotOf(std::string_view key) {
    // For example, "type" gives 4 + 7 * 116 + 4 * 101 = 1220, slot 4, and "title" gives 1221, slot
    // 5: the same first and last letters, told apart by length. The key must not be empty.
    const std::size_t first = static_cast<unsigned char>(key.front());
    const std::size_t last = static_cast<unsigned char>(key.back());
    return (key.size() + 7 * first + 4 * last) % 64;
}

// Maps a slot to an index in memberReaders, with -1 for a slot no key uses. It is built at compile
// time, so adding a key needs only a new table line.
constexpr std::array<int, 64> readerSlots = [] {
    std::array<int, 64> slots{};
    slots.fill(-1);
    for (std::size_t i = 0; i < memberReaders.size(); ++i) {
        slots[slotOf(memberReaders[i].key)] = static_cast<int>(i);
    }
    return slots;
}();
// Two keys in one slot would overwrite each other and leave fewer filled slots than readers. The
// build then stops, and the factors in slotOf have to be chosen anew.
static_assert(static_cast<std::size_t>(std::count_if(readerSlots.begin(), readerSlots.end(),
                                                     [](int i) { return i >= 0; })) ==
                  memberReaders.size(),
              "two item keys share a slot");

// Compared in place: the keys are a few letters, shorter than a call to
// memcmp costs.
bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Gives null for a key the table lacks. The full comparison is needed because an unknown key can
// land in a used slot.
const MemberReader* memberReader(std::string_view key) {
    if (key.empty()) {
        return nullptr;
    }
    const int i = readerSlots[slotOf(key)];
    return i >= 0 && sameKey(memberReaders[static_cast<std::size_t>(i)].key, key)
               ? &memberReaders[static_cast<std::size_t>(i)]
               : nullptr;
}

} // namespace

// The item must come in freshly constructed: absent and null keys leave their members as they
// were, so old values would show through. On false it may be partly filled and should not be used.
bool readRawItemInto(const JsonValue& value, int depth, RawItem& item, RawReadError& error) {
    if (!value.isObject()) {
        error.description = "an item is not an object";
        return false;
    }
    // Bounds the recursion through items, dismiss, presentation and harness, each of which passes
    // a larger depth.
    if (depth > maxDocumentDepth) {
        error.description = "items are nested too deeply";
        return false;
    }
    for (const auto& [key, v] : value.members()) {
        const MemberReader* reader = memberReader(key);
        if (reader == nullptr || reader->read(v, depth, item, error)) {
            continue;
        }
        // Of the readers without an expected wording only itemsMember can fail, and its error is
        // already filled in.
        if (reader->expected != nullptr) {
            fail(error, key, reader->expected);
        }
        return false;
    }
    return true;
}

std::optional<RawItem> readRawItem(const JsonValue& value, int depth, RawReadError& error) {
    std::optional<RawItem> item(std::in_place);
    if (!readRawItemInto(value, depth, *item, error)) {
        return std::nullopt;
    }
    return item;
}

// One unreadable element fails the whole list, and error then describes that element. An empty
// array gives an empty list, not an absent one.
std::optional<std::vector<RawItem>> readRawItems(const JsonValue& value, int depth,
                                                 RawReadError& error) {
    if (!value.isArray()) {
        error.description = "an item list is not an array";
        return std::nullopt;
    }
    std::vector<RawItem> items;
    items.reserve(value.size());
    // Read in place: a raw item is large, and moving it cost more than reading.
    for (const auto& element : value.elements()) {
        if (!readRawItemInto(element, depth + 1, items.emplace_back(), error)) {
            return std::nullopt;
        }
    }
    return items;
}

namespace {

// Which verb an item's keys make, in order of precedence.
enum class VerbCase { none, focus, background, run, terminal, url, file, copy, diagnostics };

// The single place where precedence is decided, shared by hasVerb and menuVerb so that counting
// and building agree. An item with both run and url, for instance, runs.
VerbCase verbCase(const RawItem& item) {
    // The range 1 to 2147483647 makes the narrowing to 32 bits in menuVerb lossless. A focus
    // outside it, or lacking its tty, is passed over and the next verb is tried.
    if (item.focus && item.focus->tty && item.focus->appPid && *item.focus->appPid >= 1 &&
        *item.focus->appPid <= std::numeric_limits<std::int32_t>::max()) {
        return VerbCase::focus;
    }
    if (item.background && !item.background->argv.empty()) {
        return VerbCase::background;
    }
    // Tests presence, not length: an empty run array still wins over terminal and the verbs below
    // it.
    if (item.run) {
        return VerbCase::run;
    }
    if (item.terminal) {
        return VerbCase::terminal;
    }
    if (item.url) {
        return VerbCase::url;
    }
    if (item.file) {
        return VerbCase::file;
    }
    if (item.copy) {
        return VerbCase::copy;
    }
    return item.diagnostics && *item.diagnostics ? VerbCase::diagnostics : VerbCase::none;
}

} // namespace

bool hasVerb(const RawItem& item) {
    return verbCase(item) != VerbCase::none;
}

// The dereferences are covered by verbCase, which names a case only when its member is set. Focus
// and background also carry the terminal argv when there is one, though terminal is a verb of its
// own lower down.
std::optional<MenuVerb> menuVerb(const RawItem& item) {
    switch (verbCase(item)) {
    case VerbCase::focus:
        return MenuVerb::Focus{std::string(*item.focus->tty),
                               static_cast<std::int32_t>(*item.focus->appPid),
                               argvOf(item.terminal)};
    case VerbCase::background:
        return MenuVerb::Background{*item.background, argvOf(item.terminal)};
    case VerbCase::run:
        return MenuVerb::Run{*argvOf(item.run)};
    case VerbCase::terminal:
        return MenuVerb::Terminal{*argvOf(item.terminal)};
    case VerbCase::url:
        return MenuVerb::Url{std::string(*item.url)};
    case VerbCase::file:
        return MenuVerb::File{std::string(*item.file)};
    case VerbCase::copy:
        return MenuVerb::Copy{std::string(*item.copy)};
    case VerbCase::diagnostics:
        return MenuVerb::Diagnostics{};
    case VerbCase::none:
        break;
    }
    return std::nullopt;
}

namespace {

// A connection's state, with how long ago it was checked when known.
std::optional<MenuItem> connectionItem(const RawItem& item, Instant now) {
    // Name and state are required. An unknown mark becomes muted and an unreadable check time just
    // leaves the age out, so neither costs the row.
    if (!item.name || !item.state) {
        return std::nullopt;
    }
    const auto mark = item.mark ? connectionMarkFromWire(*item.mark) : std::nullopt;
    const auto checked = item.checkedAt ? parseMenuTime(*item.checkedAt) : std::nullopt;
    std::string state =
        checked ? wordedAge(*item.state, ", ", "checked " + menuAge(secondsBetween(*checked, now)))
                : std::string(*item.state);
    return MenuItem::Connection{mark.value_or(ConnectionMark::muted), std::string(*item.name),
                                std::move(state), dismissAction(item), std::nullopt};
}

} // namespace

// Converts one raw item, or gives nothing when its type is unknown or a required member is
// missing; callers then skip the row without an error.
std::optional<MenuItem> menuItem(const RawItem& item, Instant now) {
    if (!item.type) {
        return std::nullopt;
    }
    const std::string_view type = *item.type;
    if (type == "header") {
        if (!item.title) {
            return std::nullopt;
        }
        return MenuItem::Header{std::string(*item.title), text(item.subtitle), text(item.trailing)};
    }
    if (type == "separator") {
        return MenuItem::Separator{};
    }
    if (type == "section") {
        if (!item.title) {
            return std::nullopt;
        }
        return MenuItem::Section{std::string(*item.title)};
    }
    if (type == "status") {
        if (!item.title) {
            return std::nullopt;
        }
        const auto mark = item.mark ? statusMarkFromWire(*item.mark) : std::nullopt;
        return MenuItem::Status{mark.value_or(StatusMark::muted), std::string(*item.title),
                                text(item.subtitle), dismissAction(item), std::nullopt};
    }
    if (type == "connection") {
        return connectionItem(item, now);
    }
    if (type == "submenu") {
        if (!item.title || !item.items) {
            return std::nullopt;
        }
        // Children that make no row are dropped, and the submenu stays even if none are left.
        return MenuItem::Submenu{std::string(*item.title), menuItems(*item.items, now)};
    }
    if (type == "action") {
        return actionItem(item, now);
    }
    return std::nullopt;
}

namespace {

bool isAction(const RawItem& raw) {
    return raw.type && *raw.type == "action";
}

// Whether an item converts into a row, told without building an action's.
bool makesRow(const RawItem& raw, Instant now) {
    // For an action this tests the same two conditions as appendActionItem, title and verb. Other
    // types are converted and the result thrown away.
    return isAction(raw) ? raw.title && hasVerb(raw) : menuItem(raw, now).has_value();
}

// An action that presents a row: it may stand for the row before it.
bool presentsRow(const RawItem* next) {
    // A cheap test of whether building the row is worthwhile. It does not yet say that the two
    // rows are equal; appendRow compares them.
    return next && isAction(*next) && next->title && next->presentation && hasVerb(*next);
}

// One item's row appended to out, `next` being the item after it in the same
// list. A row immediately followed by an action that presents the same row
// is shown once, as that row with the action attached. Past `cap` rows the
// row is only counted in leftOut; it is built only when the look-ahead needs
// it to compare.
void appendRow(std::vector<MenuItem>& out, const RawItem& raw, const RawItem* next, Instant now,
               std::size_t cap, std::size_t& leftOut) {
    // Example with cap 2 and two rows already in out: a status followed by an action presenting it
    // is built as a third row, found equal and removed uncounted. The action's own call then
    // counts one left-out row, so the pair counts once.
    const bool lookAhead = presentsRow(next);
    if (out.size() >= cap && !lookAhead) {
        if (makesRow(raw, now)) {
            ++leftOut;
        }
        return;
    }
    if (isAction(raw)) {
        if (!appendActionItem(out, raw, now)) {
            return;
        }
    } else if (auto m = menuItem(raw, now)) {
        out.push_back(std::move(*m));
    } else {
        return;
    }
    if (lookAhead) {
        // The row is dropped here and comes back on the next call, when the action appends the
        // same row with itself attached. Both sides are worded with the same now, so their ages
        // cannot differ through the clock.
        if (auto p = presented(*next, now); p && *p == out.back()) {
            out.pop_back();
            return;
        }
    }
    // The row was built past the cap only for the comparison and turned out to be a row of its
    // own, so it is removed and counted.
    if (out.size() > cap) {
        out.pop_back();
        ++leftOut;
    }
}

// Decides whether the update replaces its window of rows; if not, the listed rows are shown as
// they stand. The window must lie inside the list: with 10 items, start 8 and count 3 fails
// because 3 > 10 - 8. Subtracting instead of adding start and count keeps a huge count from
// overflowing.
bool honours(const std::optional<CliUpdateMetadata>& update, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    return update && update->startIndex >= 0 &&
           !(update->state == CliUpdate::Phase::succeeded ||
             update->state == CliUpdate::Phase::upToDate) &&
           update->itemCount >= 1 && update->startIndex < n &&
           update->itemCount <= n - update->startIndex && update->run.size() >= 2 &&
           update->run[0] == "update" && update->run[1] == "--background" &&
           !update->logPath.empty() && update->logPath.front() == '/';
}

} // namespace

// Uses the largest possible cap, so no row is left out and the counter stays zero.
std::vector<MenuItem> menuItems(const std::vector<RawItem>& list, Instant now) {
    std::vector<MenuItem> out;
    out.reserve(list.size());
    std::size_t none = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        appendRow(out, list[i], i + 1 < list.size() ? &list[i + 1] : nullptr, now,
                  std::numeric_limits<std::size_t>::max(), none);
    }
    return out;
}

// Target and detail may be missing, but one of the wrong type rejects the whole record, as does an
// unknown state. Only types are checked here; whether the window fits the list is left to honours.
std::optional<CliUpdateMetadata> readCliUpdateMetadata(const JsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    auto get = [&](const char* key) { return member(value, key); };
    const JsonValue* startIndex = get("startIndex");
    const JsonValue* itemCount = get("itemCount");
    const JsonValue* state = get("state");
    const JsonValue* target = get("target");
    const JsonValue* detail = get("detail");
    const JsonValue* run = get("run");
    const JsonValue* logPath = get("logPath");
    if (!startIndex || !itemCount || !state || !run || !logPath || !state->isString() ||
        !logPath->isString() || (target && !target->isString()) ||
        (detail && !detail->isString())) {
        return std::nullopt;
    }
    auto start = readInteger(*startIndex);
    auto count = readInteger(*itemCount);
    auto phase = cliUpdatePhaseFromWire(state->text());
    auto argv = readStringArray(*run);
    if (!start || !count || !phase || !argv) {
        return std::nullopt;
    }
    CliUpdateMetadata m;
    m.startIndex = *start;
    m.itemCount = *count;
    m.state = *phase;
    if (target) {
        m.target = std::string(target->text());
    }
    if (detail) {
        m.detail = std::string(detail->text());
    }
    m.run = std::move(*argv);
    m.logPath = logPath->text();
    return m;
}

// At most keep rows are returned, plus the update row if it falls beyond them. leftOut is only
// added to, so the caller sets its starting value, and it may already have grown when an
// unreadable item makes the call fail.
std::optional<std::vector<MenuItem>> readMenuItems(const JsonValue& list,
                                                   const std::optional<CliUpdateMetadata>& update,
                                                   const std::string& cliVersion, Instant now,
                                                   std::size_t keep, std::size_t& leftOut,
                                                   RawReadError& error) {
    if (!list.isArray()) {
        error.description = "an item list is not an array";
        return std::nullopt;
    }
    const auto elements = list.elements();
    const std::size_t n = elements.size();
    // The update window [windowBegin, windowEnd) is read, not converted; the
    // look-ahead never crosses the update row.
    std::size_t windowBegin = n;
    // With no honoured update both bounds stay at n, which j below never reaches, so no row is
    // replaced or skipped.
    std::size_t windowEnd = n;
    if (honours(update, n)) {
        windowBegin = static_cast<std::size_t>(update->startIndex);
        windowEnd = windowBegin + static_cast<std::size_t>(update->itemCount);
    }
    std::vector<MenuItem> out;
    // The extra place is for the update row, or for a row built past the cap to be compared.
    out.reserve(std::min(n - (windowEnd - windowBegin), keep) + 1);
    std::size_t cap = keep;
    // Item i is read into raw[i % 2] while item i - 1, with i as its
    // look-ahead, is converted: no list of raw items is held.
    std::array<RawItem, 2> raw;
    // Runs one turn beyond the last item, because each turn converts the item before it. With
    // three items, turn 0 only reads, turns 1 and 2 read and convert, and turn 3 only converts
    // item 2.
    for (std::size_t i = 0; i <= n; ++i) {
        if (i < n) {
            RawItem& slot = raw[i % 2];
            // The slot holds item i - 2, which was converted in the previous turn and is no longer
            // needed. It must be emptied because the readers leave members of absent keys alone;
            // the first two turns find fresh slots.
            if (i >= 2) {
                // Emptied in place: assigning a fresh item cost a large
                // temporary a row.
                std::destroy_at(&slot);
                std::construct_at(&slot);
            }
            // Items inside the update window are read as well, so a malformed one there still
            // fails the list.
            if (!readRawItemInto(elements[i], 2, slot, error)) {
                return std::nullopt;
            }
        }
        if (i == 0) {
            continue;
        }
        const std::size_t j = i - 1;
        if (j == windowBegin) {
            // Kept even past `keep`, after what was kept, so its state is seen.
            out.push_back(
                MenuItem::Update{CliUpdate{update->state, update->target, cliVersion,
                                           update->detail, false, update->run, update->logPath}});
            // With keep 5 and five rows before it, the update is the sixth and the cap becomes 6,
            // so later rows are only counted. With three rows before it the cap stays 5, and the
            // update uses one of those places.
            cap = std::max(cap, out.size());
        }
        // The update row stands for these items, so they are not counted as left out.
        if (j >= windowBegin && j < windowEnd) {
            continue;
        }
        // For a window starting at 3, item 2 gets no look-ahead, so it cannot be merged into an
        // action that the update replaces. After the window the look-ahead runs to the end of the
        // list.
        const std::size_t segmentEnd = j < windowBegin ? windowBegin : n;
        appendRow(out, raw[j % 2], i < segmentEnd ? &raw[i % 2] : nullptr, now, cap, leftOut);
    }
    return out;
}

} // namespace hearthmill

/*
 * Tracks one CLI update from its start to its outcome and merges it into the menu's rows. Starting
 * it records the version and path it began from; each later payload is then compared with that
 * record to decide between success, nothing newer, failure or running out of time. The presenting
 * functions only read the record, while showing and then closing the menu drops one that is done.
 * The second half turns the record into JSON and back, so it can be kept in the user defaults
 * under a key for each app environment.
 */
#include "core/CliUpdatePresentation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/JsonReading.hpp"
#include "core/Version.hpp"

namespace hearthmill {

namespace {

using json = nlohmann::json;

constexpr std::string_view notConfirmedText =
    "The update has not been confirmed. Reopen the menu to check, or view the update log.";

// The stored time keeps whole microseconds: a double of seconds since 2001
// holds them exactly over this range, so a stored value reads back equal.
constexpr double storableSeconds = 4.0e9;

// The pointer refers into `items`, so it is valid only while that list lives and is not changed;
// observe copies the value out before keeping it.
const CliUpdate* firstUpdate(const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
        if (const auto* u = item.as<MenuItem::Update>()) {
            return &u->update;
        }
    }
    return nullptr;
}

std::optional<std::string> stringAt(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Absent is fine; present but not a string is not.
bool optionalStringAt(const json& j, const char* key, std::optional<std::string>& out) {
    // A JSON null counts as present here, so it is refused like any other non-string and `out`
    // stays as it was.
    const auto it = j.find(key);
    if (it == j.end()) {
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Whole and fractional numbers are both accepted, so 1.5 becomes 1,500,000 microseconds after the
// 2001 reference.
std::optional<Instant> instantFromStored(const json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double seconds = value.get<double>();
    // NaN needs its own test because every comparison with it is false. The limit also keeps the
    // product below at 4e15 or less, which a double holds exactly (2^53 is about 9.007e15) and a
    // 64-bit integer can take.
    if (!std::isfinite(seconds) || std::fabs(seconds) > storableSeconds) {
        return std::nullopt;
    }
    const auto reference = Instant{} + std::chrono::seconds(978307200);
    // Rounding, not truncating, keeps a product that lands just under a whole microsecond from
    // losing one, which would break equality after a round trip.
    return reference + std::chrono::microseconds(std::llround(seconds * 1e6));
}

} // namespace

void CliUpdatePresentation::start(const CliUpdate& started, const std::vector<MenuItem>& items,
                                  const std::string& cliPath, Instant now) {
    update = started;
    update->phase = CliUpdate::Phase::installing;
    update->detail.reset();
    // Remembers where the update row stood, so it can be put back there when later payloads no
    // longer carry one. Without such a row it goes first.
    index = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].is<MenuItem::Update>()) {
            index = static_cast<std::int64_t>(i);
            break;
        }
    }
    startedAt = now;
    sourceVersion = started.installedVersion;
    sourcePath = cliPath;
    // A flag left from an earlier outcome would make the next menu close discard this new
    // installation.
    successWasShown = false;
}

// The checks run from the strongest evidence to the weakest: the version now running, then the
// CLI's up-to-date time, then the phase it reports, then the clock. A failed update is not done,
// so a later payload can still turn it into a success.
void CliUpdatePresentation::observe(const MenuPayload& payload, const std::string& cliPath,
                                    Instant now, bool allowFailure) {
    if (!update || update->isDone()) {
        return;
    }
    // A payload from another CLI installation says nothing about this update.
    if (!sourcePath || *sourcePath != cliPath) {
        // Only the time limit can end the update while another installation is answering.
        expire(now);
        return;
    }
    const std::string& cli = payload.cliVersion;
    // Being newer than the start is not enough when a target is known. Started from 1.4.0 with
    // target 1.5.0, a payload from 1.4.5 leaves the update running, while 1.5.0 or 1.6.0 completes
    // it.
    if (sourceVersion && newer(cli, *sourceVersion) &&
        (!update->target || cli == *update->target || newer(cli, *update->target))) {
        update->phase = CliUpdate::Phase::succeeded;
        update->installedVersion = cli;
        update->detail.reset();
        return;
    }
    // An up-to-date time from before the start is an older answer and proves nothing about this
    // run, so it must not be earlier than `startedAt`.
    if (update->phase == CliUpdate::Phase::installing && startedAt && payload.cliUpToDateAt &&
        *payload.cliUpToDateAt >= *startedAt) {
        update->phase = CliUpdate::Phase::upToDate;
        update->installedVersion = cli;
        return;
    }
    if (const auto* reported = firstUpdate(payload.items)) {
        // An offer that is merely available is ignored, since it would put the row back to its
        // unstarted state. A reported failure counts only if the caller allows it.
        if (reported->phase == CliUpdate::Phase::installing ||
            (reported->phase == CliUpdate::Phase::failed && allowFailure)) {
            // Replaces the whole row value, but `startedAt`, `sourceVersion` and `sourcePath` keep
            // describing the original start.
            update = *reported;
        }
    }
    // Runs after the report is taken over, so a CLI that keeps reporting an installation cannot
    // extend the time limit.
    expire(now);
}

// Acts only on a running installation, so a late launcher error cannot overwrite an outcome
// already reached.
void CliUpdatePresentation::launcherFailed(const std::string& detail) {
    if (!isInstalling()) {
        return;
    }
    update->phase = CliUpdate::Phase::failed;
    update->detail = detail;
}

void CliUpdatePresentation::endIfOfferedAgain(const MenuPayload& payload,
                                              const std::string& cliPath) {
    if (!isInstalling() || !sourcePath || *sourcePath != cliPath) {
        return;
    }
    const auto* offered = firstUpdate(payload.items);
    if (offered != nullptr && offered->phase == CliUpdate::Phase::available) {
        launcherFailed(std::string(notConfirmedText));
    }
}

void CliUpdatePresentation::expire(Instant now) {
    if (!isInstalling()) {
        return;
    }
    // An installation with no start time (only a damaged stored value has
    // none), or one that started further ahead of the clock than the limit
    // (the clock was set back), would otherwise stay installing, polled every
    // few seconds, with no way to retry it.
    if (!startedAt || std::fabs(secondsBetween(*startedAt, now)) > confirmationSeconds) {
        launcherFailed(std::string(notConfirmedText));
    }
}

std::vector<MenuItem> CliUpdatePresentation::presenting(std::vector<MenuItem> items) const {
    if (!update) {
        return items;
    }
    for (auto& item : items) {
        if (item.is<MenuItem::Update>()) {
            item = MenuItem::Update{*update};
            return items;
        }
    }
    // A stored index may be anything: keep it within the list.
    const auto size = static_cast<std::int64_t>(items.size());
    // With 3 items a stored index of 5 becomes 3, which appends the row, and a negative one
    // becomes 0.
    const auto at = index < 0 ? 0 : (index > size ? size : index);
    items.insert(items.begin() + at, MenuItem::Update{*update});
    return items;
}

std::vector<MenuItem> CliUpdatePresentation::presentingFirst(const std::vector<MenuItem>& items,
                                                             std::size_t limit, std::size_t& total,
                                                             std::size_t leftOut,
                                                             bool updateLeftOut) const {
    std::vector<MenuItem> out;
    const auto copyFirst = [&](std::size_t count) {
        // `limit` and `total` may reach into the items that are only counted, so the copy is cut
        // to those really held.
        count = std::min(count, items.size());
        out.reserve(count);
        out.insert(out.end(), items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
    };
    const std::size_t size = items.size() + leftOut;
    total = size;
    if (!update) {
        copyFirst(std::min(limit, total));
        return out;
    }
    const auto found = std::find_if(items.begin(), items.end(), [](const MenuItem& item) {
        return item.is<MenuItem::Update>();
    });
    // The update row already has a place in the full list, held or only counted, so it is replaced
    // and `total` does not grow.
    if (found != items.end() || updateLeftOut) {
        copyFirst(std::min(limit, total));
        const auto at = static_cast<std::size_t>(found - items.begin());
        // A row beyond the copied part is left alone; inserting it here would show it out of
        // place.
        if (found != items.end() && at < out.size()) {
            out[at] = MenuItem::Update{*update};
        }
        return out;
    }
    // Clamped against the full length, counted items included, so the row lands where presenting
    // would put it in the complete list.
    const auto whole = static_cast<std::int64_t>(size);
    const auto at = static_cast<std::size_t>(index < 0 ? 0 : (index > whole ? whole : index));
    total = size + 1;
    const std::size_t count = std::min(limit, total);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i == at) {
            out.emplace_back(MenuItem::Update{*update});
            continue;
        }
        // Items after the inserted row shift by one. With 3 items, 2 left out, index 1 and limit
        // 3, the result is item 0, the update, item 1, and `total` is 6.
        const std::size_t from = i < at ? i : i - 1;
        // The next row would be one that is only counted, so there is nothing to copy.
        if (from >= items.size()) {
            break;
        }
        out.push_back(items[from]);
    }
    return out;
}

// Marks only a finished update, so a failed one survives closing the menu and stays available for
// a retry. An outcome that arrives after this call is not marked by it.
void CliUpdatePresentation::didShowMenu() {
    if (update && update->isDone()) {
        successWasShown = true;
    }
}

void CliUpdatePresentation::didCloseMenu() {
    if (successWasShown) {
        *this = CliUpdatePresentation{};
    }
}

json toJson(const CliUpdate& update) {
    json j = json::object();
    j["phase"] = std::string(toWire(update.phase));
    // Unset optionals are left out instead of written as null, because the reader refuses null for
    // them.
    if (update.target) {
        j["target"] = *update.target;
    }
    j["installedVersion"] = update.installedVersion;
    if (update.detail) {
        j["detail"] = *update.detail;
    }
    j["isBlocked"] = update.isBlocked;
    j["run"] = update.run;
    j["logPath"] = update.logPath;
    return j;
}

std::optional<CliUpdate> cliUpdateFromJson(const json& j) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    CliUpdate u;
    const auto phaseText = stringAt(j, "phase");
    if (!phaseText) {
        return std::nullopt;
    }
    const auto phase = cliUpdatePhaseFromWire(*phaseText);
    if (!phase) {
        return std::nullopt;
    }
    u.phase = *phase;
    auto installed = stringAt(j, "installedVersion");
    auto logPath = stringAt(j, "logPath");
    if (!installed || !logPath || !optionalStringAt(j, "target", u.target) ||
        !optionalStringAt(j, "detail", u.detail)) {
        return std::nullopt;
    }
    u.installedVersion = std::move(*installed);
    u.logPath = std::move(*logPath);
    const auto blocked = j.find("isBlocked");
    if (blocked == j.end() || !blocked->is_boolean()) {
        return std::nullopt;
    }
    u.isBlocked = blocked->get<bool>();
    const auto run = j.find("run");
    if (run == j.end() || !run->is_array()) {
        return std::nullopt;
    }
    // One argument that is not a string rejects the whole update, so a command is never restored
    // with a piece missing.
    for (const auto& arg : *run) {
        if (!arg.is_string()) {
            return std::nullopt;
        }
        u.run.push_back(arg.get<std::string>());
    }
    return u;
}

json toJson(const CliUpdatePresentation& p) {
    json j = json::object();
    if (p.update) {
        j["update"] = toJson(*p.update);
    }
    j["index"] = p.index;
    if (p.startedAt) {
        j["startedAt"] = secondsSinceReferenceDate(*p.startedAt);
    }
    if (p.sourceVersion) {
        j["sourceVersion"] = *p.sourceVersion;
    }
    if (p.sourcePath) {
        j["sourcePath"] = *p.sourcePath;
    }
    j["successWasShown"] = p.successWasShown;
    return j;
}

std::optional<CliUpdatePresentation> cliUpdatePresentationFromJson(const json& j) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    CliUpdatePresentation p;
    const auto index = j.find("index");
    // A number written with a fraction, such as 5.0, is refused. Negative integers pass and are
    // clamped when the row is placed.
    if (index == j.end() || !index->is_number_integer()) {
        return std::nullopt;
    }
    // Values above the signed maximum would wrap on conversion: 2^63 would read as a negative
    // index.
    if (index->is_number_unsigned() &&
        index->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    p.index = index->get<std::int64_t>();
    const auto shown = j.find("successWasShown");
    if (shown == j.end() || !shown->is_boolean()) {
        return std::nullopt;
    }
    p.successWasShown = shown->get<bool>();
    // A record without an update is valid, but a malformed update rejects the record instead of
    // being dropped from it.
    if (const auto u = j.find("update"); u != j.end()) {
        p.update = cliUpdateFromJson(*u);
        if (!p.update) {
            return std::nullopt;
        }
    }
    if (const auto t = j.find("startedAt"); t != j.end()) {
        p.startedAt = instantFromStored(*t);
        if (!p.startedAt) {
            return std::nullopt;
        }
    }
    if (!optionalStringAt(j, "sourceVersion", p.sourceVersion) ||
        !optionalStringAt(j, "sourcePath", p.sourcePath)) {
        return std::nullopt;
    }
    return p;
}

std::optional<std::string> encodeCliUpdatePresentation(const CliUpdatePresentation& p) {
    try {
        // Strict handling throws on invalid UTF-8 instead of substituting characters, so altered
        // text is never stored.
        return toJson(p).dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        // A text that is not valid UTF-8.
        return std::nullopt;
    }
}

std::optional<CliUpdatePresentation> decodeCliUpdatePresentation(std::string_view bytes) {
    const auto j = parseJsonDocument(bytes);
    if (!j) {
        return std::nullopt;
    }
    return cliUpdatePresentationFromJson(*j);
}

std::string cliUpdatePresentationKey(std::string_view appEnv) {
    return "cliUpdatePresentation." + std::string(appEnv);
}

StoredPresentationRead readStoredPresentation(const UserDefaults& store, std::string_view appEnv) {
    const auto bytes = store.data(cliUpdatePresentationKey(appEnv));
    if (!bytes) {
        return {};
    }
    // Bytes that exist but cannot be decoded are reported apart from an absent key, so a caller
    // can tell a damaged record from none.
    auto p = decodeCliUpdatePresentation(*bytes);
    if (!p) {
        return {StoredPresentationRead::Status::notRead, {}};
    }
    return {StoredPresentationRead::Status::read, std::move(*p)};
}

bool storePresentation(UserDefaults& store, std::string_view appEnv,
                       const CliUpdatePresentation& p) {
    const auto key = cliUpdatePresentationKey(appEnv);
    // After didCloseMenu resets the record, the stored copy has to go too, or the next read would
    // bring the finished update back.
    if (!p.update) {
        store.remove(key);
        return true;
    }
    auto bytes = encodeCliUpdatePresentation(p);
    if (!bytes) {
        return false;
    }
    store.setData(key, std::move(*bytes));
    return true;
}

ClientDiagnostic updatePersistenceFailure(std::string_view code) {
    ClientDiagnostic d;
    d.operation = DiagnosticOperation::cliRun;
    d.outcome = DiagnosticOutcome::failed;
    d.domain = "Hearthmill";
    d.code = std::string(code);
    return d;
}

} // namespace hearthmill

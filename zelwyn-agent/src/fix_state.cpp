/*
 * Turns the fix state into indented JSON and back, and loads and saves it as one file. Reading is
 * all or nothing: the small readers throw Invalid on the first member that breaks a rule,
 * parse_fix_state turns that into none, and load_fix_state then sets the file aside and starts
 * empty. Writers and readers share their key names by hand, so a key added to one belongs in the
 * other, and it must be optional when read or files written earlier are refused whole.
 */
#include "fix_state.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include "agent_logger.hpp"
#include "agent_text.hpp"
#include "identity.hpp"

namespace zelwyn {
namespace fs = std::filesystem;
namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// A missing or mistyped member makes the whole file invalid.
struct Invalid {};

// Looks before it indexes, because operator[] on a const JSON object has undefined behaviour when
// the key is missing.
const Json& need(const Json& obj, const char* key) {
    if (!obj.contains(key)) throw Invalid{};
    return obj[key];
}

std::string text(const Json& v) {
    if (!v.is_string()) throw Invalid{};
    return v.get<std::string>();
}

// The parser holds non-negative numbers as unsigned, so the size is checked before the conversion.
// Without that, 9223372036854775808 would come back as a negative second.
std::int64_t integer(const Json& v) {
    if (!v.is_number_integer()) throw Invalid{};
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) throw Invalid{};
    return v.get<std::int64_t>();
}

bool boolean(const Json& v) {
    if (!v.is_boolean()) throw Invalid{};
    return v.get<bool>();
}

// An absent key and a null both mean none, since write_entry leaves empty members out while
// write_recovery writes them as null.
std::optional<std::string> optional_text(const Json& obj, const char* key) {
    if (!obj.contains(key) || obj[key].is_null()) return std::nullopt;
    return text(obj[key]);
}

std::optional<std::int64_t> optional_int(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return integer(v);
}

WaitingFix read_waiting(const Json& j) {
    if (!j.is_object()) throw Invalid{};
    WaitingFix w;
    w.fix_id = text(need(j, "fix_id"));
    w.kind = text(need(j, "kind"));
    w.params = need(j, "params");
    // Only the shape is checked here. The members inside are checked by check_fix_params when the
    // fix is about to run.
    if (!w.params.is_object()) throw Invalid{};
    w.install = text(need(j, "install"));
    w.issued = integer(need(j, "issued"));
    w.instruction_id = text(need(j, "instruction_id"));
    w.data = j.contains("data") ? j["data"] : Json();
    w.received_at = integer(need(j, "received_at"));
    w.ask_at = integer(need(j, "ask_at"));
    w.expires_at = integer(need(j, "expires_at"));
    if (j.contains("snoozed")) {
        const auto n = integer(j["snoozed"]);
        // The range is checked before the narrowing cast, which would otherwise turn 4294967296
        // into 0.
        if (n < 0 || n > UINT32_MAX) throw Invalid{};
        w.snoozed = static_cast<std::uint32_t>(n);
    }
    w.told = j.contains("told") ? boolean(j["told"]) : false;
    return w;
}

HelpEntry read_entry(const Json& j) {
    if (!j.is_object()) throw Invalid{};
    HelpEntry e;
    e.at = integer(need(j, "at"));
    e.kind = text(need(j, "kind"));
    e.what = text(need(j, "what"));
    e.fix_id = optional_text(j, "fix_id");
    e.outcome = text(need(j, "outcome"));
    e.by = optional_text(j, "by");
    e.detail = text(need(j, "detail"));
    return e;
}

// Accepts the request as an object or as an array whose positions follow keys. An array needs the
// first three values and anything past the eighth is ignored, so a three-item array gives a code
// and its two times, with no fix, not used and not told. Both forms then pass through the same
// member checks.
std::optional<RecoveryRequest> read_recovery(const Json& j) {
    if (j.is_null()) return std::nullopt;
    static constexpr const char* keys[] = {"code", "made_at", "expires_at", "fix_id", "instruction_id", "ready_until", "used_at", "expiry_told"};
    Json obj = Json::object();
    if (j.is_array()) {
        if (j.size() < 3) throw Invalid{};
        for (std::size_t i = 0; i < j.size() && i < 8; ++i) obj[keys[i]] = j[i];
    } else if (j.is_object()) {
        obj = j;
    } else {
        throw Invalid{};
    }
    RecoveryRequest r;
    r.code = text(need(obj, "code"));
    r.made_at = integer(need(obj, "made_at"));
    r.expires_at = integer(need(obj, "expires_at"));
    r.fix_id = optional_text(obj, "fix_id");
    r.instruction_id = optional_text(obj, "instruction_id");
    r.ready_until = obj.contains("ready_until") ? optional_int(obj["ready_until"]) : std::nullopt;
    r.used_at = obj.contains("used_at") ? optional_int(obj["used_at"]) : std::nullopt;
    r.expiry_told = obj.contains("expiry_told") && !obj["expiry_told"].is_null() ? boolean(obj["expiry_told"]) : false;
    return r;
}

OJson write_waiting(const WaitingFix& w) {
    OJson j;
    j["fix_id"] = w.fix_id;
    j["kind"] = w.kind;
    // The writers use the ordered JSON type and the state holds the sorted one, so the value
    // crosses over as text.
    j["params"] = OJson::parse(w.params.dump());
    j["install"] = w.install;
    j["issued"] = w.issued;
    j["instruction_id"] = w.instruction_id;
    j["data"] = OJson::parse(w.data.dump());
    j["received_at"] = w.received_at;
    j["ask_at"] = w.ask_at;
    j["expires_at"] = w.expires_at;
    j["snoozed"] = w.snoozed;
    j["told"] = w.told;
    return j;
}

OJson write_entry(const HelpEntry& e) {
    OJson j;
    j["at"] = e.at;
    j["kind"] = e.kind;
    j["what"] = e.what;
    if (e.fix_id) j["fix_id"] = *e.fix_id;
    j["outcome"] = e.outcome;
    if (e.by) j["by"] = *e.by;
    j["detail"] = e.detail;
    return j;
}

OJson write_recovery(const std::optional<RecoveryRequest>& r) {
    if (!r) return nullptr;
    // Keeps every key in the file, with null for an empty value, so the object has the same
    // members at each stage of a reset.
    auto opt = [](const auto& v) -> OJson { return v ? OJson(*v) : OJson(nullptr); };
    OJson j;
    j["code"] = r->code;
    j["made_at"] = r->made_at;
    j["expires_at"] = r->expires_at;
    j["fix_id"] = opt(r->fix_id);
    j["instruction_id"] = opt(r->instruction_id);
    j["ready_until"] = opt(r->ready_until);
    j["used_at"] = opt(r->used_at);
    j["expiry_told"] = r->expiry_told;
    return j;
}

// Parses JSON, refusing an object that names a key twice.
std::optional<Json> parse_strict(std::string_view text) {
    Json j = read_json(text, true);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace

// Members keep the order they are set in. Each done entry is a two-item array, the fix id and then
// the second it was accepted, which is the shape parse_fix_state insists on.
std::string fix_state_text(const FixState& state) {
    OJson j;
    j["waiting"] = OJson::array();
    for (const auto& w : state.waiting) j["waiting"].push_back(write_waiting(w));
    j["done"] = OJson::array();
    for (const auto& [id, at] : state.done) j["done"].push_back(OJson::array({id, at}));
    j["log"] = OJson::array();
    for (const auto& e : state.log) j["log"].push_back(write_entry(e));
    j["recovery"] = write_recovery(state.recovery);
    return j.dump(2);
}

// A missing section leaves its default, so an empty object is a valid empty state. A section that
// is present but malformed refuses the whole text, because a half-read state would be saved over
// the rest later.
std::optional<FixState> parse_fix_state(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    try {
        FixState state;
        if (j.contains("waiting")) {
            if (!j["waiting"].is_array()) throw Invalid{};
            for (const auto& w : j["waiting"]) state.waiting.push_back(read_waiting(w));
        }
        if (j.contains("done")) {
            if (!j["done"].is_array()) throw Invalid{};
            for (const auto& d : j["done"]) {
                if (!d.is_array() || d.size() != 2) throw Invalid{};
                state.done.emplace_back(zelwyn::text(d[0]), integer(d[1]));
            }
        }
        if (j.contains("log")) {
            if (!j["log"].is_array()) throw Invalid{};
            for (const auto& e : j["log"]) state.log.push_back(read_entry(e));
        }
        if (j.contains("recovery")) state.recovery = read_recovery(j["recovery"]);
        return state;
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

FixState load_fix_state(const fs::path& data_dir) {
    const auto path = data_dir / kFixStateFile;
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A file that couldn't be opened leaves the stream failed, so it takes the same path as one
    // whose text doesn't parse.
    if (in) {
        if (auto state = parse_fix_state(bytes.str())) return *state;
    }
    auto bad = path;
    bad += ".bad";
    // Takes the error code form so that a failed move doesn't throw. The reason goes into the
    // warning and the agent still starts.
    fs::rename(path, bad, ec);
    agent_logger("zelwyn_agent::fixes")
        ->warn("zelwyn agent: {} can't be read; it was set aside as {} and the fixes start empty{}", kFixStateFile,
               bad.filename().string(), ec ? " (moving it failed: " + ec.message() + ")" : "");
    return {};
}

Outcome<void> save_fix_state(const fs::path& data_dir, const FixState& state) {
    // Owner-only, like the identity: the file holds the staff-login reset code.
    return write_private_file(data_dir / kFixStateFile, fix_state_text(state));
}

}  // namespace zelwyn

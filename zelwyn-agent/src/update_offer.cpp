/*
 * Turns the data of an update instruction into an Offer and decides what to do with it.
 * check_update_offer accepts or refuses the raw JSON field by field; judge_update_offer weighs an
 * offer against the running version and the pending offer. Both rest on the version functions,
 * which read versions as dotted numbers. offer_json and offer_from_json write an offer out and
 * read it back without repeating the full checks. Nothing here keeps state between calls.
 */
#include "update_offer.hpp"

#include <cmath>

#include "agent_text.hpp"

namespace zelwyn {
namespace {

constexpr std::size_t kNotesLimit = 2000;

bool readable_version(std::string_view v) {
    if (v.empty() || v.size() > 32) return false;
    const auto parts = version_parts(v);
    return parts && !parts->empty() && parts->size() <= 4;
}

bool local_http(std::string_view url) {
    for (std::string_view base : {"http://127.0.0.1", "http://localhost"}) {
        if (!url.starts_with(base)) continue;
        const auto rest = url.substr(base.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
    return false;
}

// Gives an empty string for data that is no object, a missing key or another type, so the caller
// needs a single test for empty.
std::string trimmed_text(const nlohmann::json& data, const char* key) {
    if (!data.is_object() || !data.contains(key) || !data[key].is_string()) return {};
    return std::string(trim_space(data[key].get_ref<const std::string&>()));
}

}  // namespace

nlohmann::ordered_json offer_json(const Offer& o) {
    nlohmann::ordered_json j;
    j["version"] = o.version;
    j["url"] = o.url;
    j["signature"] = o.signature;
    j["sha256"] = o.sha256;
    j["size"] = o.size;
    j["notes"] = o.notes;
    j["changes_database"] = o.changes_database;
    j["rollback"] = o.rollback;
    return j;
}

// Reads what offer_json writes. One missing or mistyped required field gives none; the optional
// ones keep their defaults instead.
std::optional<Offer> offer_from_json(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    for (const char* key : {"version", "url", "signature", "sha256"})
        if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    if (!j.contains("size") || !j["size"].is_number_unsigned()) return std::nullopt;
    Offer o{j["version"], j["url"], j["signature"], j["sha256"], j["size"].get<std::uint64_t>()};
    if (j.contains("notes") && j["notes"].is_string()) o.notes = j["notes"];
    if (j.contains("changes_database") && j["changes_database"].is_boolean()) o.changes_database = j["changes_database"];
    if (j.contains("rollback") && j["rollback"].is_boolean()) o.rollback = j["rollback"];
    return o;
}

std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const auto n = parse_u64(piece);
        if (!n) return std::nullopt;
        parts.push_back(*n);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

VersionOrder compare_versions(std::string_view a, std::string_view b) {
    if (!readable_version(a) || !readable_version(b)) return VersionOrder::not_comparable;
    const auto pa = *version_parts(a);
    const auto pb = *version_parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const auto x = i < pa.size() ? pa[i] : 0;
        const auto y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? VersionOrder::less : VersionOrder::greater;
    }
    return VersionOrder::equal;
}

Outcome<Offer> check_update_offer(std::string_view kind, const nlohmann::json& data) {
    using E = std::unexpected<std::string>;
    Offer o;
    if (kind == "update.rollback") o.rollback = true;
    else if (kind != "update.available") return E(std::string(kind) + " isn't an update");
    o.version = trimmed_text(data, "version");
    if (!readable_version(o.version)) return E("the offer has no proper version");
    o.url = trimmed_text(data, "url");
    if ((!o.url.starts_with("https://") && !local_http(o.url)) || has_space(o.url))
        return E("the offer's download address isn't https");
    o.sha256 = trimmed_text(data, "sha256");
    // Lower case gives one spelling per digest, on which the comparison with the pending offer in
    // judge_update_offer relies.
    for (auto& c : o.sha256)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (o.sha256.size() != 64 || o.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return E("the offer has no proper sha256");
    o.signature = trimmed_text(data, "signature");
    if (o.signature.empty()) return E("the offer has no signature, so it can't be checked");
    // Data that is no object has been refused by now, because its version came out empty.
    const auto& size = data.contains("size") ? data["size"] : nlohmann::json();
    if (size.is_number_unsigned() || size.is_number_integer()) {
        // Tested as signed first, because -1 converted to unsigned would become a huge size.
        if (size.is_number_integer() && !size.is_number_unsigned() && size.get<std::int64_t>() <= 0) return E("the offer has no size");
        o.size = size.get<std::uint64_t>();
    } else if (size.is_number_float()) {
        const double d = size.get<double>();
        // A whole number written as 5e6 arrives as a float and is accepted. The bound stays below
        // 2^64, about 1.8447e19, so the cast can't overflow.
        if (!(d > 0) || std::trunc(d) != d || d >= 1.8e19) return E("the offer has no size");
        o.size = static_cast<std::uint64_t>(d);
    }
    if (o.size == 0) return E("the offer has no size");
    o.notes = first_chars(trimmed_text(data, "notes"), kNotesLimit);
    o.changes_database = data.contains("changes_database") && data["changes_database"].is_boolean() && data["changes_database"].get<bool>();
    return o;
}

Judgement judge_update_offer(const Offer& offer, std::string_view running, const std::optional<Offer>& pending) {
    using K = Judgement::Kind;
    const auto order = compare_versions(offer.version, running);
    if (order == VersionOrder::not_comparable)
        return {K::ignore, "can't compare " + offer.version + " with " + std::string(running)};
    // The same version with another sha256 isn't a repeat and goes on to the rules below.
    if (pending && pending->version == offer.version && pending->sha256 == offer.sha256 && pending->rollback == offer.rollback)
        return {K::ignore, offer.version + " is already on its way"};
    if (!offer.rollback) {
        if (order != VersionOrder::greater)
            return {K::ignore, offer.version + " isn't newer than " + std::string(running)};
        // With 1.4 running and 1.6 pending, an offer of 1.5 is ignored; with 1.4.5 pending it is
        // taken. A pending rollback doesn't hold a newer version back.
        if (pending && !pending->rollback && compare_versions(pending->version, offer.version) == VersionOrder::greater)
            return {K::ignore, pending->version + " is already on its way"};
        return {K::take, {}};
    }
    // A rollback to the running version has nothing to install, so it is a withdrawal rather than
    // an offer to take.
    if (order == VersionOrder::equal) return {K::withdraw, {}};
    if (order == VersionOrder::less) return {K::take, {}};
    return {K::ignore, "a rollback to " + offer.version + ", which is newer than " + std::string(running)};
}

}  // namespace zelwyn

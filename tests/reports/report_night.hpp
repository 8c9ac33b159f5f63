#pragma once
// The hand-worked night of the closing tests, read back through the report routes, with a way
// to sign in the people the night was seeded with.
#include <string>
#include <vector>

#include "close/close_night.hpp"
#include "support/sessions.hpp"

namespace tapfold::test {

class ReportNight : public CloseNight {
protected:
    // Signs in a person the night added straight into the database.
    std::string cookie_of(std::int64_t user_id) {
        rows.sql("UPDATE users SET pin_hash = ?1 WHERE id = ?2", fixture_pin_hash("4321"), user_id);
        const auto res = sign_in(user_id, "4321");
        if (res.status != 200) throw std::runtime_error("sign-in answered " + std::to_string(res.status));
        return cookie_from(res);
    }
    // The body of a GET that must answer 200.
    Json read(const std::string& path, const std::string& cookie) {
        const auto res = get(path, cookie);
        if (res.status != 200) throw std::runtime_error(path + " answered " + std::to_string(res.status) + " " + res.body);
        return res.json();
    }
};

inline std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

inline Json takings_line(const std::string& label, int count, double amount) {
    return {{"label", label}, {"count", count}, {"amount", amount}};
}

}  // namespace tapfold::test
